// Files written whole or not at all: a write goes to a temporary file beside its final name
// and is renamed once complete, and an append that fails is cut back to the old length, so
// no file ever ends in half of what was written to it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// strerror(err) as a string.
std::string errno_text(int err);
// The extension of the last path component with its dot (".ppm"), or "".
std::string extension_of(const std::string& path);
// The directory part of a path with its trailing slash ("a/b/"), or "./".
std::string directory_of(const std::string& path);

// Writes every byte to fd, retrying on interruption; returns 0 or the errno of the failure.
int write_all(int fd, const unsigned char* data, std::size_t size);

// Test builds (PLENOSR_FAULT_INJECTION) only: true once PLENOSR_FAIL_WRITE_AFTER=N writes
// have been made, so that the next one fails as on a full disk. Always false otherwise.
bool injected_write_fault();

// Where a file written to `path` lands: path itself when it is a regular file or does not
// exist yet; the file a symbolic link points to (so the link is kept and its target
// replaced). Throws RunError(exit_output) naming path when it is, or links to, a directory,
// a device, a FIFO or a socket, or is a dangling or looping link: such a name is never
// replaced by a regular file.
std::string output_file_target(const std::string& path);

// Writes bytes to path atomically (temporary file in the same directory, synced, then
// renamed; see output_file_target for what path may be). On any failure the temporary file
// is removed, the final name keeps its old content and RunError(exit_output) names the path.
void write_file_atomic(const std::string& path, const std::vector<unsigned char>& bytes);

// One file of a result: where it goes and its whole content.
struct FileContent {
  std::string path;
  std::vector<unsigned char> bytes;
};
// Writes every file of a result or none: each to a temporary name beside its target,
// synced, and only when all are complete renamed over their names (the old files kept
// under temporary names until every rename has succeeded, and put back if one fails).
// Throws RunError(exit_output) naming the file that failed; no name then holds new content.
void commit_files(const std::vector<FileContent>& files);

// Appends text to path (created if missing) in one write; a failed append is cut back to the
// file's old length. Throws RunError(exit_output): "<path>: cannot append to <what>: ...".
void append_file(const std::string& path, const std::string& text, const std::string& what);
