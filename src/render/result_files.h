// The files of one result, written whole or not at all: each goes to a hidden temporary
// file beside its final name as soon as it is ready, and only once every one of them is
// complete are they all renamed to their final names. A failure (or an interruption) before
// that removes the temporaries, leaving every final name as it was.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ResultFiles {
 public:
  ResultFiles() = default;
  ResultFiles(const ResultFiles&) = delete;
  ResultFiles& operator=(const ResultFiles&) = delete;
  // Removes the temporaries of a result that was not committed.
  ~ResultFiles();

  // Checks that new files can be made in directory `dir` (created with its parents when
  // `create`), before any work; throws RunError(exit_output) naming it.
  static void prepare_directory(const std::string& dir, bool create);

  // Writes bytes to the temporary file of `path` (synced); throws RunError(exit_output).
  void add(const std::string& path, const std::vector<unsigned char>& bytes);
  // The temporary name for `path`, for a file that a library writes itself (it keeps the
  // extension, which such writers go by); checked after writing by commit().
  std::string reserve(const std::string& path);
  // Renames every temporary to its final name, in the order they were added.
  void commit();

  const std::vector<std::string>& final_names() const { return finals_; }

 private:
  std::vector<std::string> temps_, finals_;
  bool committed_ = false;
};
