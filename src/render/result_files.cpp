// Temporary files beside their final names, renamed together.
#include "render/result_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/files.h"
#include "core/textformat.h"

namespace {

// Returns the text after the last '/', or the whole path when it has none: "out/sr03.ppm" gives
// "sr03.ppm".
std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The process id keeps names from different processes apart. The static serial goes up on every
// call, so two temporaries of one process never share a name. The leading dot hides the file, and
// keeping the base name at the end preserves the extension that library writers go by.
std::string temp_name(const std::string& path) {
  static unsigned serial = 0;
  return directory_of(path) +
         strformat(".tmp-%ld-r%u-", static_cast<long>(::getpid()), ++serial) + base_name(path);
}

}  // namespace

// Unlinks every temporary name recorded by add() or reserve(), including names that were never
// written, and ignores any failures. After commit() the temporaries have been renamed, so nothing
// is removed.
ResultFiles::~ResultFiles() {
  if (committed_) return;
  for (const std::string& t : temps_) ::unlink(t.c_str());
}

void ResultFiles::prepare_directory(const std::string& dir, bool create) {
  // An empty path means the current directory. The trailing '/' lets the prefix walk below, and
  // the probe name, append directly.
  std::string d = dir.empty() ? "./" : dir;
  if (d.back() != '/') d += '/';
  if (create) {
    // Visits every prefix that ends just before a '/', plus the whole path: "a/b/" gives "a",
    // "a/b" and "a/b/". Starting at 1 skips the empty prefix of an absolute path.
    for (size_t pos = 1; pos <= d.size(); ++pos) {
      if (pos < d.size() && d[pos] != '/') continue;
      const std::string part = d.substr(0, pos);
      struct stat st {};
      if (::stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) throw output_error(part, "expected a directory, found a file");
        continue;
      }
      // EEXIST is tolerated because the directory may appear between the stat and the mkdir.
      if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST)
        throw output_error(part, "cannot create directory: " + errno_text(errno));
    }
  }
  struct stat st {};
  if (::stat(d.c_str(), &st) != 0)
    throw output_error(d, errno == ENOENT    ? "expected an existing directory, found none"
                          : errno == ENOTDIR ? "expected a directory, found a file on its path"
                                             : "cannot reach the directory: " + errno_text(errno));
  if (!S_ISDIR(st.st_mode)) throw output_error(d, "expected a directory, found a file");
  // Creating and then removing a probe file proves that files can be made in the directory before
  // any long computation starts. O_EXCL ensures an existing file is never truncated.
  const std::string probe = temp_name(d + "probe");
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw output_error(d, "cannot write into the directory: " + errno_text(errno));
  ::close(fd);
  ::unlink(probe.c_str());
}

void ResultFiles::add(const std::string& path, const std::vector<unsigned char>& bytes) {
  // Reserving first records the name, so the destructor removes a partly written temporary if the
  // write fails.
  const std::string tmp = reserve(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw output_error(path, "cannot write: " + errno_text(errno));
  int err = 0;
  // When injected_write_fault() is true, half the bytes are written and the write is treated as
  // ENOSPC, which exercises the disk-full path.
  if (injected_write_fault()) {
    write_all(fd, bytes.data(), bytes.size() / 2);
    err = ENOSPC;
  } else {
    err = write_all(fd, bytes.data(), bytes.size());
  }
  // EINVAL from fsync is ignored because it means this kind of file cannot be synced, not that the
  // data was lost.
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  // A close failure is kept only when nothing failed earlier, so the first error is the one
  // reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    const std::string hint = err == ENOSPC ? " (disk full; no file of this result is kept)" : "";
    throw output_error(path, "cannot write: " + errno_text(err) + hint);
  }
}

std::string ResultFiles::reserve(const std::string& path) {
  temps_.push_back(temp_name(path));
  finals_.push_back(path);
  return temps_.back();
}

void ResultFiles::commit() {
  // Every temporary is checked for existence and non-zero size before any rename. An encoder that
  // wrote nothing therefore leaves every final name untouched.
  for (size_t i = 0; i < temps_.size(); ++i) {
    struct stat st {};
    if (::stat(temps_[i].c_str(), &st) != 0 || st.st_size == 0)
      throw output_error(finals_[i], "cannot write: the encoder wrote nothing");
  }
  for (size_t i = 0; i < temps_.size(); ++i)
    if (::rename(temps_[i].c_str(), finals_[i].c_str()) != 0)
      throw output_error(finals_[i], "cannot write: " + errno_text(errno));
  committed_ = true;
}
