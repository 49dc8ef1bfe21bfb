// Writing and reading the iteration log.
#include "io/iteration_log.h"

#include <cstdlib>
#include <sstream>

namespace {

// Starts with "---", which parse_log takes as the start of a new run.
constexpr const char* header = "--------- norm error ------------";

bool parse_number(const std::string& s, double& v) {
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  // The whole field must be a number: "" and "1.5x" both fail.
  return end != s.c_str() && *end == '\0';
}

}  // namespace

std::string log_lines(const LogStep& s) {
  std::ostringstream log;
  if (s.outer == 0 && s.inner == 0) log << header << "\n";
  if (s.inner == 0) log << "ite\t" << s.outer << "\n";
  // With inner 3, E 0.5, E_SR 1.25 and Regular 0.75 this writes
  // "3\t0.5\t\tE_SR\t1.25\tRegular\t\t0.75".
  log << s.inner << "\t" << s.data_error << "\t\t" << "E_SR" << "\t" << s.energy << "\t"
      << "Regular" << "\t\t" << s.regulariser << "\n";
  if (s.flat) log << "stop\tzero curvature\n";
  return log.str();
}

std::vector<LogStep> parse_log(const std::string& text) {
  std::vector<LogStep> steps;
  std::istringstream in(text);
  std::string line;
  int outer = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("---", 0) == 0) {  // a new run starts
      // Clearing on each header keeps only the last run's steps.
      steps.clear();
      outer = 0;
      continue;
    }
    std::vector<std::string> f;
    std::istringstream fields(line);
    // Empty fields are dropped, so the doubled tabs collapse and a step line gives six fields.
    for (std::string t; std::getline(fields, t, '\t');)
      if (!t.empty()) f.push_back(t);
    double a = 0, b = 0, c = 0, k = 0;
    if (f.size() == 2 && f[0] == "ite" && parse_number(f[1], a)) {
      outer = static_cast<int>(a);
    } else if (f.size() == 2 && f[0] == "stop" && !steps.empty()) {
      steps.back().flat = true;
    } else if (f.size() == 6 && f[2] == "E_SR" && f[4] == "Regular" && parse_number(f[0], k) &&
               parse_number(f[1], a) && parse_number(f[3], b) && parse_number(f[5], c)) {
      LogStep s;
      s.outer = outer;
      s.inner = static_cast<int>(k);
      s.data_error = a;
      s.energy = b;
      s.regulariser = c;
      steps.push_back(s);
    }
  }
  return steps;
}
