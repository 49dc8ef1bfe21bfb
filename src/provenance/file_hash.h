// SHA-256 of files, read in blocks, for recording and comparing what a result was made from.
#pragma once

#include <cstdint>
#include <string>

struct FileDigest {
  std::uint64_t bytes = 0;
  std::string sha256;  // lower-case hex; empty if the file could not be read
};

// The digest of a file's content; sha256 stays empty when it cannot be read.
FileDigest file_digest(const std::string& path);
// The digest of bytes in memory.
std::string sha256_hex(const std::string& bytes);
