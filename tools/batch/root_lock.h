// A batch's hold on its output root, so that two batches never clear each other's
// directories: a whole batch holds ROOT/.batch/lock alone; a task of a job array (--only)
// and --collect share it, and a task also holds its exposure's own lock alone. Locks go away
// with the process, however it ends.
#pragma once

#include <string>

#include "batch/batch_state.h"

// Exit status when another batch holds the root.
inline constexpr int exit_root_busy = 6;

class RootLock {
 public:
  // Throws RunError(exit_root_busy) naming the root when another batch holds it in a way
  // that excludes this one; RunError(exit_output) if the lock file cannot be made.
  RootLock(const BatchState& state, bool whole_batch, const std::string& exposure = "");
  ~RootLock();
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

 private:
  int root_fd_ = -1, exposure_fd_ = -1;
};
