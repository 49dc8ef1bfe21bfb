// Advisory locks on the batch's state directory.
#include "batch/root_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

namespace {

// Opens the lock file, creating it if needed, and asks for flock without waiting; the open
// descriptor is the lock and is returned for the caller to keep.
int take(const std::string& path, int how, const std::string& root, const std::string& what) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw output_error(path, "cannot make the batch's lock: " + std::string(std::strerror(errno)));
  if (::flock(fd, how | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    // EWOULDBLOCK means a conflicting holder: an exclusive holder shuts out everyone, and a shared
    // holder shuts out only a whole batch.
    if (err == EWOULDBLOCK)
      throw RunError(exit_root_busy, display_path(root) + ": " + what +
                                         "; wait for it to end or choose another root (-o)");
    throw output_error(path, "cannot take the batch's lock: " + std::string(std::strerror(err)));
  }
  return fd;
}

}  // namespace

RootLock::RootLock(const BatchState& state, bool whole_batch, const std::string& exposure) {
  const std::string dir = state.root() + "/" + state_dir_name + "/";
  // A whole batch locks exclusively; a task or --collect locks shared, so tasks can run side by
  // side but never beside a whole batch.
  root_fd_ = take(dir + "lock", whole_batch ? LOCK_EX : LOCK_SH, state.root(),
                  whole_batch ? "another plenosr-batch is running on this root (or a task of a job array)"
                              : "another plenosr-batch is running on this root as a whole");
  if (!exposure.empty()) {
    try {
      exposure_fd_ = take(dir + exposure + ".lock", LOCK_EX, state.root(),
                          "another plenosr-batch task is running exposure '" + exposure + "' on this root");
    } catch (...) {
      ::close(root_fd_);
      throw;
    }
  }
}

// Closing each descriptor drops its flock lock.
RootLock::~RootLock() {
  if (exposure_fd_ >= 0) ::close(exposure_fd_);
  if (root_fd_ >= 0) ::close(root_fd_);
}
