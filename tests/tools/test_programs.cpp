// Every program of the project answers a bad option, a bad value and --version the same way:
// one prefixed line naming the option and status 2, or its name and version and status 0.
#include <gtest/gtest.h>

#include "test_support.h"

// For every program, --version prints its name and version on stdout with status 0, and both an
// unknown option and the case's bad value exit with status 2, one stderr line prefixed with the
// program name and nothing on stdout.
TEST(Programs, BadOptionsAndVersionTheSameWayEverywhere) {
  struct Case {
    std::string program, bad_value, message;
  };
  const std::vector<Case> cases = {
      {"plenosr", "--threads x", "--threads: expected a whole number from 0 to 1024, found 'x'"},
      {"plenosr-synth", "--noise x OUT", "--noise: expected a number, found 'x'"},
      {"plenosr-eval", "--border -1 RUN GT", "--border: expected a whole number from 0 to 500, found '-1'"},
      {"plenosr-calibrate", "white.tiff -o ''", "--output: expected a file path, found ''"},
      {"plenosr-batch", "m.csv -o R --jobs 0", "--jobs: expected a whole number from 1 to 1024, found '0'"},
  };
  for (const Case& c : cases) {
    const std::string bin = std::string(PLENOSR_TOOLS_DIR) + "/" + c.program;
    std::string out, err;
    EXPECT_EQ(run_command(bin + " --version", &out, &err), 0) << c.program;
    EXPECT_EQ(out, c.program + " " + PLENOSR_VERSION + "\n");
    for (const std::string& args : {std::string("--bogus-option"), c.bad_value}) {
      // Standard input comes from /dev/null, so a program that reads it gets end of file at once
      // instead of waiting.
      EXPECT_EQ(run_command(bin + " " + args + " </dev/null", &out, &err), 2) << c.program << " " << args;
      EXPECT_EQ(err, c.program + ": " + (args == c.bad_value ? c.message : "--bogus-option: unknown option (see --help)") + "\n");
      EXPECT_EQ(out, "") << c.program << args;
    }
  }
}

// An option that does not apply to what was asked is refused, not ignored.
TEST(Programs, OptionsThatDoNotApplyAreRefused) {
  // Each command pairs an option with a mode or kind of output it does not apply to; the expected
  // text is the start of the one error line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plenosr --mode quality --outer 0", "plenosr: --outer: applies to --mode exact only"},
      {"plenosr --q-tv 1", "plenosr: --q-tv: applies to --mode quality only"},
      {"plenosr --mode quality --window 5", "plenosr: --window: applies to --mode exact only"},
      {"plenosr-synth --bits 10 OUT", "plenosr-synth: --bits: applies to --white and --sensor only"},
      {"plenosr-synth --white --draft OUT", "plenosr-synth: --draft: applies to scenes only"},
      {"plenosr-batch m.csv -o R --mode quality --mu 2", "plenosr-batch: --mu: applies to --mode exact only"},
  };
  for (const auto& [args, message] : cases) {
    std::string out, err;
    EXPECT_EQ(run_command(std::string(PLENOSR_TOOLS_DIR) + "/" + args + " </dev/null", &out, &err), 2) << args;
    // rfind with position 0 only matches at the start, so this checks that the error begins with
    // the message; the newline count below then holds it to one line.
    EXPECT_EQ(err.rfind(message, 0), 0u) << args << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}
