// The command line of every program: parameter tables (core/param_table.h) bound to CLI11,
// positional arguments, --help and --version. Every refusal is one line
// "<option>: expected ..., found '...'" thrown as RunError(exit_usage); run_program turns it
// into "<program>: ..." on stderr and the status.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/param_table.h"

// Thrown once --help or --version has been printed: the program ends with this status.
struct CommandLineDone {
  int status;
};

class CommandLine {
 public:
  // program: the name help and --version show; description: the help's opening text.
  CommandLine(const std::string& program, const std::string& description);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Binds every row of table (but those whose long name is in `skip`) to target's fields;
  // target must outlive parse(). Help shows the defaults of a default-constructed S.
  template <class S>
  void add(S& target, const ParamTable<S>& table, const std::set<std::string>& skip = {}) {
    for (const ParamRow<S>& row : table.rows) {
      if (skip.count(row.long_name())) continue;
      add_option(Spec{row.names, row.value_name, row.help, row.hidden ? "" : row.group.empty() ? "Options" : row.group,
                      row.is_flag(), row.required, row.words, row.expected(),
                      row.show_default ? row.default_text() : std::string(),
                      [&target, row](const std::string& text) { row.store(target, text); }});
    }
    if (table.check) checks_.push_back([&target, check = table.check] { check(target); });
  }
  // A positional argument (in the order added); an optional one may be left out.
  void positional(const std::string& name, std::string& target, const std::string& help, bool required = true);
  // Text after the option list in --help.
  void footer(const std::string& text);

  // Parses argv (argv[0] is the program). Prints help or version and throws
  // CommandLineDone{0}; throws RunError(exit_usage) on a refusal. Values are stored and the
  // tables' checks run in the order the options were added.
  void parse(int argc, const char* const* argv);
  void parse(const std::vector<std::string>& args);  // without the program name
  // Whether an option (by long name, e.g. "--outer") was given.
  bool given(const std::string& long_name) const;
  // The long names of the options given, in the order added.
  std::vector<std::string> given_options() const;

 private:
  struct Spec {
    std::string names, value_name, help, group;
    bool flag, required;
    int words;
    std::string expected;
    std::string default_text;
    std::function<void(const std::string&)> store;
  };
  struct Impl;
  void add_option(Spec spec);
  std::unique_ptr<Impl> impl_;
  std::vector<std::function<void()>> checks_;
};

// Runs body and turns every failure into one line "<program>: <message>" on stderr and its
// status (RunError's own; 5 for out of memory, image-library and other internal errors).
// Returns body's status, or 0 after --help / --version.
int run_program(const std::string& program, const std::function<int()>& body);
