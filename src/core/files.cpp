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

std::string extension_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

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
  static int count = 0;
  const char* limit = std::getenv("PLENOSR_FAIL_WRITE_AFTER");
  return limit != nullptr && ++count > std::atoi(limit);
}
#else
bool injected_write_fault() { return false; }
#endif

void write_file_atomic(const std::string& path, const std::vector<unsigned char>& bytes) {
  // The temporary name is registered before the file exists, so the signal watchdog can
  // remove it at any moment.
  static unsigned serial = 0;
  const std::string tmp = directory_of(path) + strformat(".tmp-%ld-%u", static_cast<long>(::getpid()), ++serial);
  set_inflight_temp(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    const int err = errno;
    set_inflight_temp(nullptr);
    throw output_error(path, "cannot write: " + errno_text(err));
  }
  int err = 0;
  if (injected_write_fault()) {
    write_all(fd, bytes.data(), bytes.size() / 2);
    err = ENOSPC;
  } else {
    err = write_all(fd, bytes.data(), bytes.size());
  }
  if (err == 0 && ::fsync(fd) != 0 && errno != EINVAL) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) ::unlink(tmp.c_str());
  set_inflight_temp(nullptr);
  if (err != 0) {
    const std::string hint = err == ENOSPC ? " (disk full; the previous file, if any, is kept)" : "";
    throw output_error(path, "cannot write: " + errno_text(err) + hint);
  }
}

void append_file(const std::string& path, const std::string& text, const std::string& what) {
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
  if (err != 0 && old_size >= 0 && ::ftruncate(fd, old_size) != 0) {
    // Nothing more can be done; the error below names the file.
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw output_error(path, "cannot append to " + what + ": " + errno_text(err));
}
