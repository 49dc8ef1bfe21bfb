// Atomic writes and whole appends.
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/signals.h"
#include "core/textformat.h"

std::string errno_text(int err) { return std::strerror(err); }

// The dot counts only after the last slash: "out/view.ppm" gives ".ppm", while "a.b/c" and "c"
// give "".
std::string extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// Keeps the trailing slash so a file name can be appended directly: "a/b/c.ppm" gives "a/b/", and
// "c.ppm" gives "./".
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// A short write advances data and retries with the rest. Only EINTR is retried; any other failure
// returns its errno at once.
int write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

#ifdef PLENOSR_FAULT_INJECTION
// Every file write after the first N fails as on a full disk, after half of its bytes.
bool injected_write_fault() {
  // The count is shared by every write_temp and append_file call of the process. With
  // PLENOSR_FAIL_WRITE_AFTER=2 the third write fails, and text that atoi reads as 0 makes every
  // write fail.
  static int count = 0;
  const char* limit = std::getenv("PLENOSR_FAIL_WRITE_AFTER");
  return limit != nullptr && ++count > std::atoi(limit);
}
#else
bool injected_write_fault() { return false; }
#endif

namespace {

std::string kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The name lies in the target's own directory, so the later rename never crosses file systems. Pid
// 1234 on the third call gives "out/.tmp-1234-3" for "out/a.ppm".
std::string temp_name(const std::string& target) {
  static unsigned serial = 0;
  return directory_of(target) + strformat(".tmp-%ld-%u", static_cast<long>(::getpid()), ++serial);
}

RunError write_failure(const std::string& path, int err) {
  const std::string hint = err == ENOSPC ? " (disk full; the previous file, if any, is kept)" : "";
  return output_error(path, "cannot write: " + errno_text(err) + hint);
}

// Writes bytes to the new file tmp and syncs it; returns 0 or the errno of the failure (tmp
// is then removed).
int write_temp(const std::string& tmp, const std::vector<unsigned char>& bytes) {
  // O_EXCL makes open fail rather than reuse a file that already holds this name.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  if (injected_write_fault()) {
    write_all(fd, bytes.data(), bytes.size() / 2);
    err = ENOSPC;
  } else {
    err = write_all(fd, bytes.data(), bytes.size());
  }
  // The file is synced only after a complete write. EINVAL, returned for files that cannot be
  // synced, is not counted as a failure.
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  return err;
}

}  // namespace

std::string output_file_target(const std::string& path) {
  struct stat st {};
  // lstat, not stat, so a symbolic link is seen as a link and its target is resolved below instead
  // of the link being replaced.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return path;
    throw output_error(path, "cannot write: " + errno_text(errno));
  }
  if (S_ISREG(st.st_mode)) return path;
  if (!S_ISLNK(st.st_mode)) throw output_error(path, "cannot write: " + kind_of(st.st_mode) + ", not a file (nothing written)");
  // realpath follows every link in the chain and fails on a dangling or looping one.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr)
    throw output_error(path, "cannot write: a symbolic link to nothing usable (" + errno_text(errno) + "; nothing written)");
  const std::string target = resolved;
  std::free(resolved);
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw output_error(path, "cannot write: a symbolic link to " + kind_of(st.st_mode) + ", not a file (nothing written)");
  return target;
}

void write_file_atomic(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::string target = output_file_target(path);
  // The temporary name is registered before the file exists, so the signal watchdog can
  // remove it at any moment.
  const std::string tmp = temp_name(target);
  set_inflight_temp(tmp.c_str());
  int err = write_temp(tmp, bytes);
  // Renaming over the target replaces it in one step, so readers see either the old file or the
  // complete new one.
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
  }
  set_inflight_temp(nullptr);
  if (err != 0) throw write_failure(path, err);
}

// Every file is staged first and renamed only after all are written and synced, so a failure while
// staging leaves every final name untouched.
void commit_files(const std::vector<FileContent>& files) {
  struct Staged {
    std::string path, target, tmp, backup;  // backup: the old file's second name, if any
  };
  std::vector<Staged> staged;
  auto discard = [&staged] {
    for (const Staged& s : staged) {
      ::unlink(s.tmp.c_str());
      if (!s.backup.empty()) ::unlink(s.backup.c_str());
    }
  };
  for (const FileContent& f : files) {
    Staged s{f.path, "", "", ""};
    try {
      s.target = output_file_target(f.path);
    } catch (const RunError&) {
      discard();
      throw;
    }
    s.tmp = temp_name(s.target);
    const int err = write_temp(s.tmp, f.bytes);
    if (err != 0) {
      discard();
      throw write_failure(f.path, err);
    }
    // A second name for the old file, to put it back if a later rename fails.
    const std::string backup = temp_name(s.target);
    // A hard link keeps the old content reachable under a second name. It fails when the target
    // does not exist yet, which leaves backup empty.
    if (::link(s.target.c_str(), backup.c_str()) == 0) s.backup = backup;
    staged.push_back(s);
  }
  for (size_t i = 0; i < staged.size(); ++i) {
    if (::rename(staged[i].tmp.c_str(), staged[i].target.c_str()) == 0) continue;
    const int err = errno;
    // Undoes the renames already made: an old file comes back from its backup, and a name that had
    // no backup is removed.
    for (size_t j = 0; j < i; ++j) {
      if (!staged[j].backup.empty()) {
        ::rename(staged[j].backup.c_str(), staged[j].target.c_str());
        staged[j].backup.clear();
      } else {
        ::unlink(staged[j].target.c_str());
      }
    }
    discard();
    throw write_failure(staged[i].path, err);
  }
  // Once every rename has succeeded, the backups are the old files' last names and are removed.
  for (const Staged& s : staged)
    if (!s.backup.empty()) ::unlink(s.backup.c_str());
}

void append_file(const std::string& path, const std::string& text, const std::string& what) {
  // O_APPEND puts the write at the end even if the file has grown since it was opened.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) throw output_error(path, "cannot append to " + what + ": " + errno_text(errno));
  struct stat st {};
  const off_t old_size = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  int err = 0;
  if (injected_write_fault()) {
    write_all(fd, data, text.size() / 2);
    err = ENOSPC;
  } else {
    err = write_all(fd, data, text.size());
  }
  // A failed append is cut back to the length the file had when it was opened, dropping any
  // half-written text.
  if (err != 0 && old_size >= 0 && ::ftruncate(fd, old_size) != 0) {
    // Nothing more can be done; the error below names the file.
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw output_error(path, "cannot append to " + what + ": " + errno_text(err));
}
