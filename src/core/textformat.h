// printf-style formatting into a std::string of whatever length the result needs.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

__attribute__((format(printf, 1, 2))) inline std::string strformat(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, args);
  va_end(args);
  return s;
}

// Text from outside (a file, a command line) fit for a one-line message: control bytes and
// backslashes escaped (\n, \x1b), and cut after `limit` bytes with a note of the length.
inline std::string shown_text(const std::string& text, size_t limit = 200) {
  std::string out;
  const size_t n = text.size() < limit ? text.size() : limit;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c == 0x7f) out += strformat("\\x%02x", c);
    else out += static_cast<char>(c);
  }
  if (n < text.size()) out += strformat("... (%zu bytes)", text.size());
  return out;
}
