// Parameter tables bound to the command line: values land in their fields, every refusal is
// one line naming the option, help takes its defaults from the structs, and the tables can
// be read as data (name, type, default, range).
#include <gtest/gtest.h>

#include <set>

#include "app/cli.h"
#include "cli/command_line.h"
#include "core/errors.h"

namespace {

// Two values so that choice_row can map the words round and square onto an enum field.
enum class Shape { round, square };

// These field defaults are what an empty command line must leave in place: ValuesReachTheirFields
// checks count 3 and shape round after parsing no arguments.
struct Knobs {
  int count = 3;
  double weight = 0.5;
  bool loud = false;
  bool keep = true;
  std::string name = "x";
  Shape shape = Shape::round;
};

// The table is a function-local static, built once and shared by every parse. The lambda after the
// rows checks a rule that spans two fields and so needs both values stored: --loud with --count 6
// passes the row's 1 to 10 range but is refused here, while --count 5 passes both.
const ParamTable<Knobs>& knob_table() {
  static const ParamTable<Knobs> table = {
      {whole_row(&Knobs::count, "-c,--count", 1, 10, "how many"),
       positive_row(&Knobs::weight, "--weight", 100.0, "how heavy"),
       flag_row(&Knobs::loud, "--loud", "speak up"),
       off_flag_row(&Knobs::keep, "--no-keep", "drop it"),
       text_row(&Knobs::name, "--name", "NAME", "what to call it").needs("a name"),
       choice_row(&Knobs::shape, "--shape", {"round", "square"}, "its shape")},
      [](const Knobs& k) {
        // The text follows the rows' own "option: expected ..., found '...'" form, so this refusal
        // reads like a row refusal.
        if (k.loud && k.count > 5) throw RunError(exit_usage, "--count: expected at most 5 with --loud, found '" + std::to_string(k.count) + "'");
      }};
  return table;
}

// The knobs after parsing args, or the refusal's message.
std::string parse(const std::vector<std::string>& args, Knobs* out = nullptr, std::string* positional = nullptr) {
  // A fresh Knobs on each call means every parse starts from the struct defaults and not from an
  // earlier parse.
  Knobs k;
  std::string pos;
  CommandLine cli("prog", "a test program");
  // The positional is registered only when the caller asks for it. Without it, a bare word is
  // refused with "the tool takes options only". With it, the first bare word fills INPUT and a
  // second bare word is refused.
  if (positional) cli.positional("INPUT", pos, "the input");
  cli.add(k, knob_table());
  // Each refusal must carry exit_usage. Its message is returned so that the tests can compare the
  // exact text.
  try {
    cli.parse(args);
  } catch (const RunError& e) {
    EXPECT_EQ(e.status(), exit_usage);
    return e.what();
  }
  // The outputs are written only on success, so a refused parse leaves the caller's variables as
  // they were.
  if (out) *out = k;
  if (positional) *positional = pos;
  return "";
}

}  // namespace

TEST(CommandLineBinding, ValuesReachTheirFields) {
  Knobs k;
  std::string input;
  // This covers both value forms: a separate argument (-c 4) and an inline one (--weight=2.5).
  ASSERT_EQ(parse({"in.txt", "-c", "4", "--weight=2.5", "--loud", "--no-keep", "--name", "y", "--shape", "square"}, &k,
                  &input), "");
  EXPECT_EQ(input, "in.txt");
  EXPECT_EQ(k.count, 4);
  EXPECT_EQ(k.weight, 2.5);
  EXPECT_TRUE(k.loud);
  EXPECT_FALSE(k.keep);
  EXPECT_EQ(k.name, "y");
  EXPECT_EQ(k.shape, Shape::square);
  // k is overwritten with a fresh default Knobs, so this also shows that values from the previous
  // parse do not carry over.
  ASSERT_EQ(parse({}, &k), "");
  EXPECT_EQ(k.count, 3);
  EXPECT_EQ(k.shape, Shape::round);
}

TEST(CommandLineBinding, EveryRefusalIsOneLineNamingTheOption) {
  // The cases cover range, a non-integer "2.0", an overflowing number, nan, an empty name (the
  // needs text), an escaped control byte, a missing value, a repeat and the table's cross-field
  // check.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--count", "0"}, "--count: expected a whole number from 1 to 10, found '0'"},
      {{"--count", "2.0"}, "--count: expected a whole number from 1 to 10, found '2.0'"},
      {{"--count", "99999999999999999999"}, "--count: expected a whole number from 1 to 10, found '99999999999999999999'"},
      {{"--weight", "0"}, "--weight: expected a positive number up to 100, found '0'"},
      {{"--weight", "nan"}, "--weight: expected a positive number up to 100, found 'nan'"},
      {{"--name", ""}, "--name: expected a name, found ''"},
      {{"--shape", "oval"}, "--shape: expected round or square, found 'oval'"},
      {{"--shape", "a\x1b[2Jb"}, "--shape: expected round or square, found 'a\\x1b[2Jb'"},
      {{"--bogus"}, "--bogus: unknown option (see --help)"},
      {{"stray"}, "stray: unexpected argument; the tool takes options only (see --help)"},
      {{"--count"}, "--count: expected a value, found none (see --help)"},
      {{"--name", "a", "--name", "b"}, "--name: expected once, found more than once (see --help)"},
      {{"--loud", "--count", "6"}, "--count: expected at most 5 with --loud, found '6'"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(parse(args), message) << args.front();
  // Long text is cut, not echoed whole.
  const std::string long_value(5000, 'z');
  // A 5000-byte value comes back under 400 characters, with its length noted in place of the full
  // text.
  const std::string refusal = parse({"--shape", long_value});
  EXPECT_LT(refusal.size(), 400u);
  EXPECT_NE(refusal.find("(5000 bytes)"), std::string::npos) << refusal;
}

TEST(CommandLineBinding, AMissingArgumentIsNamedAfterAnUnknownOption) {
  std::string input;
  EXPECT_EQ(parse({"--bogus"}, nullptr, &input), "--bogus: unknown option (see --help)");
  // With no arguments, the missing positional is named by its placeholder, INPUT.
  EXPECT_EQ(parse({}, nullptr, &input), "INPUT: expected a value, found none (see --help)");
  EXPECT_EQ(parse({"a", "b"}, nullptr, &input), "b: unexpected argument (see --help)");
}

// The tables are data: every option of plenosr has one row, a keyword name, a type and a
// default that the row itself reads back.
TEST(ParameterTables, EveryPlenosrOptionIsDataOnce) {
  // Each option name must be unique and start with "--". The total of 41 is checked so that an
  // option added or dropped without updating this test fails it.
  std::set<std::string> names, keys;
  const RunOptions defaults;
  for (const OptionValue& v : option_values(defaults)) {
    EXPECT_TRUE(names.insert(v.name).second) << v.name;
    EXPECT_EQ(v.name.rfind("--", 0), 0u) << v.name;
  }
  EXPECT_EQ(names.size(), 13u + 3u + 6u + 19u);
  for (const auto& row : quality_param_table().rows) {
    EXPECT_TRUE(keys.insert(row.key()).second) << row.key();
    EXPECT_FALSE(row.help.empty()) << row.key();
    QualityParams p;
    // This throws if a row's own default text cannot be stored back through the row.
    row.store(p, row.default_text());  // a default is a valid value
  }
  EXPECT_TRUE(keys.count("q_outer"));
  // These rows are looked up by position, so reordering a table changes which row is checked.
  EXPECT_STREQ(sr_param_table().rows[0].type_name(), "int");
  EXPECT_EQ(sr_param_table().rows[2].default_text(), "3.0");
  EXPECT_EQ(run_option_table().rows[5].expected(), "exact or quality");
  // Only the options that change no output byte are marked so.
  std::set<std::string> neutral;
  for (const OptionValue& v : option_values(defaults))
    if (!v.affects_output) neutral.insert(v.name);
  EXPECT_EQ(neutral, (std::set<std::string>{"--output", "--no-grid-check", "--no-wait", "--quiet", "--threads", "--reference"}));
}

TEST(ParameterTables, ArgumentsOfParsedOptionsParseBackTheSame) {
  // "-2" must be taken as the value of --min-disparity and not as an option. option_arguments
  // rebuilds arguments for the listed options, and parsing them again must give the same value for
  // every option.
  const char* argv[] = {"plenosr", "--mode", "quality", "--q-tv", "0.1", "--q-outer", "2", "--png", "--min-disparity", "-2"};
  const RunOptions o = parse_command_line(10, argv);
  std::vector<std::string> args = option_arguments(o, {"--mode", "--q-tv", "--q-outer", "--png", "--min-disparity"});
  args.insert(args.begin(), "plenosr");
  std::vector<const char*> again;
  for (const std::string& a : args) again.push_back(a.c_str());
  const RunOptions back = parse_command_line(static_cast<int>(again.size()), again.data());
  EXPECT_EQ(option_values(back).size(), option_values(o).size());
  for (size_t i = 0; i < option_values(o).size(); ++i)
    EXPECT_EQ(option_values(back)[i].value, option_values(o)[i].value) << option_values(o)[i].name;
}
