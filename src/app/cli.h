// Command line: every option defaults to the fixed run, so no arguments gives that run.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "app/run_options.h"

class CommandLine;

// Parses argv into options, checking every value before any file is read. Prints --help or
// --version and throws CommandLineDone{0}; throws RunError(exit_usage) naming the option on a
// bad value.
RunOptions parse_command_line(int argc, const char* const* argv);

// Binds every plenosr option (but those named in skip) to o's fields, in help order.
void add_run_options(CommandLine& cli, RunOptions& o, const std::set<std::string>& skip = {});
// Refuses, with one line, an option given for the other mode than the one chosen.
void check_mode_options(const CommandLine& cli, const RunOptions& o);

// One option of a run with its value as text ("--mu", "3.0"; flags "true" / "false").
struct OptionValue {
  std::string name;
  std::string value;
  bool affects_output;  // false: changes no output byte (threads, quiet, output root ...)
  bool flag;
};
// Every option of a run, in help order, with its effective value.
std::vector<OptionValue> option_values(const RunOptions& o);
// The arguments that give o's value of each named option ("--mu", "3.0"; a flag alone).
std::vector<std::string> option_arguments(const RunOptions& o, const std::vector<std::string>& names);
