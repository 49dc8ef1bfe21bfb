// Texts of parameter values and their refusals.
#include "core/param_table.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/errors.h"
#include "core/textformat.h"

namespace param_text {

// Whole numbers below 1e7 print with no fraction. Other values try 1 to 16 significant digits and
// keep the first text that reads back exactly, e.g. 0.1 gives "0.1" at one digit. A NaN never
// reads back equal, so it keeps the 17-digit text.
std::string number(double v) {
  // Whole numbers of up to seven digits as they are; others in the shortest exact form, with
  // the exponent written plainly ("1e9", "2.5e-5").
  if (std::fabs(v) < 1e7 && v == std::floor(v)) return strformat("%.0f", v);
  std::string t = strformat("%.17g", v);
  for (int digits = 1; digits < 17; ++digits) {
    const std::string shorter = strformat("%.*g", digits, v);
    if (std::strtod(shorter.c_str(), nullptr) == v) {
      t = shorter;
      break;
    }
  }
  const size_t e = t.find('e');
  if (e == std::string::npos) return t;
  std::string exponent = t.substr(e + 1);
  // The sign is recorded before "+-0" is stripped, so "2.5e-05" becomes "2.5e-5" and "1e+09"
  // becomes "1e9". An exponent of only zeros becomes "0".
  const bool negative = exponent[0] == '-';
  exponent.erase(0, exponent.find_first_not_of("+-0"));
  return t.substr(0, e + 1) + (negative ? "-" : "") + (exponent.empty() ? "0" : exponent);
}

std::string decimal(double v) {
  std::string t = number(v);
  // "3" becomes "3.0", while "1e9" and "0.05" stay as they are. Infinities and NaN get no ".0".
  if (std::isfinite(v) && t.find_first_of(".e") == std::string::npos) t += ".0";
  return t;
}

std::string choice_list(const std::vector<std::string>& choices) {
  std::string t;
  for (size_t i = 0; i < choices.size(); ++i)
    t += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
  return t;
}

bool read_whole(const std::string& text, long& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  // errno is cleared first because strtol only sets it on overflow. The empty check is needed
  // because, for "", end stops at the terminator and would pass. Trailing text such as "12x"
  // fails.
  return !text.empty() && *end == '\0' && errno != ERANGE;
}

bool read_number(const std::string& text, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // isfinite rejects "inf" and "nan", which strtod accepts.
  return !text.empty() && *end == '\0' && errno != ERANGE && std::isfinite(value);
}

void refuse(const std::string& option, const std::string& expected, const std::string& found) {
  throw RunError(exit_usage, shown_text(option) + ": expected " + expected + ", found '" + shown_text(found) + "'");
}

}  // namespace param_text
