// Parameter tables bound to CLI11. Values are taken as text and stored by the tables' own
// rows, so every refusal names the option, what was expected and what was found.
#include "cli/command_line.h"

#include <CLI/CLI.hpp>
#include <deque>
#include <iostream>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "core/errors.h"
#include "core/progress.h"
#include "core/textformat.h"

struct CommandLine::Impl {
  CLI::App app;
  struct Bound {
    Spec spec;
    std::string text;   // the value as given
    std::vector<std::string> words;  // the values of an option that takes several
    bool flag = false;  // the flag as given
    CLI::Option* option = nullptr;
  };
  std::deque<Bound> options;  // stable addresses: CLI11 writes into them
  std::vector<CLI::Option*> positionals;
  // Checked after CLI11's own checks, so that an unknown option is named first.
  struct Required {
    CLI::Option* option;
    std::string name, expected;
  };
  std::vector<Required> required;
  Impl(const std::string& description, const std::string& program) : app(description, program) {}
};

CommandLine::CommandLine(const std::string& program, const std::string& description)
    : impl_(std::make_unique<Impl>(description, program)) {
  impl_->app.set_version_flag("--version", program + " " + PLENOSR_VERSION);
  impl_->app.get_formatter()->column_width(36);
}

CommandLine::~CommandLine() = default;

void CommandLine::add_option(Spec spec) {
  impl_->options.push_back(Impl::Bound{std::move(spec), "", {}, false, nullptr});
  Impl::Bound& b = impl_->options.back();
  if (b.spec.flag) {
    b.option = impl_->app.add_flag(b.spec.names, b.flag, b.spec.help);
  } else if (b.spec.words != 1) {
    b.option = impl_->app.add_option(b.spec.names, b.words, b.spec.help);
    if (b.spec.words > 1)
      b.option->expected(b.spec.words)->allow_extra_args(false);
    else
      b.option->expected(1, CLI::detail::expected_max_vector_size);
    b.option->type_name(b.spec.value_name);
  } else {
    b.option = impl_->app.add_option(b.spec.names, b.text, b.spec.help);
    b.option->type_name(b.spec.value_name);
    if (!b.spec.default_text.empty()) b.option->default_str(b.spec.default_text);
  }
  b.option->group(b.spec.group);
  if (b.spec.required) impl_->required.push_back({b.option, b.spec.names.substr(b.spec.names.rfind(',') + 1), b.spec.expected});
}

void CommandLine::positional(const std::string& name, std::string& target, const std::string& help,
                             bool required) {
  CLI::Option* o = impl_->app.add_option(name, target, help)->type_name("");
  if (required) impl_->required.push_back({o, name, "a value"});
  impl_->positionals.push_back(o);
}

void CommandLine::footer(const std::string& text) { impl_->app.footer(text); }

bool CommandLine::given(const std::string& long_name) const {
  for (const Impl::Bound& b : impl_->options)
    if (b.option->check_lname(long_name.substr(2))) return b.option->count() > 0;
  return false;
}

std::vector<std::string> CommandLine::given_options() const {
  std::vector<std::string> names;
  for (const Impl::Bound& b : impl_->options)
    if (b.option->count() > 0) names.push_back("--" + b.option->get_lnames().front());
  return names;
}

void CommandLine::parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {impl_->app.get_name().c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  parse(static_cast<int>(argv.size()), argv.data());
}

void CommandLine::parse(int argc, const char* const* argv) {
  CLI::App& app = impl_->app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    app.exit(e);
    throw CommandLineDone{0};
  } catch (const CLI::ExtrasError&) {
    // Name the first argument that was not understood.
    const std::vector<std::string> extras = app.remaining();
    const std::string first = shown_text(extras.empty() ? std::string("?") : extras.front());
    if (!first.empty() && first[0] == '-') throw RunError(exit_usage, first + ": unknown option (see --help)");
    if (impl_->positionals.empty())
      throw RunError(exit_usage, first + ": unexpected argument; the tool takes options only (see --help)");
    throw RunError(exit_usage, first + ": unexpected argument (see --help)");
  } catch (const CLI::ArgumentMismatch& e) {
    // "--mu: 1 required X missing" / "--output: At Most 1 required but received 2"
    const std::string what = e.what();
    const std::string name = what.substr(0, what.find(':'));
    if (what.find("missing") != std::string::npos)
      throw RunError(exit_usage, name + ": expected a value, found none (see --help)");
    if (what.find("received") != std::string::npos)
      throw RunError(exit_usage, name + ": expected once, found more than once (see --help)");
    throw RunError(exit_usage, shown_text(what) + " (see --help)");
  } catch (const CLI::ParseError& e) {
    throw RunError(exit_usage, shown_text(e.what()) + " (see --help)");
  }
  for (const Impl::Required& r : impl_->required)
    if (r.option->count() == 0) throw RunError(exit_usage, r.name + ": expected " + r.expected + ", found none (see --help)");
  for (Impl::Bound& b : impl_->options) {
    if (b.option->count() == 0) continue;
    if (b.spec.words != 1) {
      b.text.clear();
      for (const std::string& w : b.words) b.text += (b.text.empty() ? "" : " ") + w;
    }
    b.spec.store(b.text);
  }
  for (const auto& check : checks_) check();
}

namespace {

// One line for messages that may carry line breaks (the image library's do).
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

int run_program(const std::string& program, const std::function<int()>& body) {
  // The image library's own diagnostics would come before, and besides, the program's line.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  // A live progress line is erased before the failure is printed.
  auto fail = [&program](const std::string& message) {
    progress().abandon();
    std::cerr << program << ": " << message << std::endl;
  };
  try {
    return body();
  } catch (const CommandLineDone& done) {
    return done.status;
  } catch (const RunError& e) {
    fail(one_line(e.what()));
    return e.status();
  } catch (const std::bad_alloc&) {
    fail("out of memory");
    return exit_internal;
  } catch (const cv::Exception& e) {
    fail("internal error in the image library: " + one_line(e.err));
    return exit_internal;
  } catch (const std::exception& e) {
    fail("internal error: " + one_line(e.what()));
    return exit_internal;
  }
}
