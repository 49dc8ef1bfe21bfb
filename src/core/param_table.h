// Tables of tuning values. A stage keeps its values in one struct with default member
// initialisers and describes them, without any command-line library, as rows: the field,
// the option's name, the value's name, its range or choices, the help text and the group.
// The command line binds such tables (src/cli); the same rows can be read as data (name,
// type, default, range, help), for example to write bindings for another language.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class ParamKind {
  whole,     // an int field, a whole number in [lo, hi]
  number,    // a double field, a finite number in [lo, hi] (above lo when `positive`)
  flag,      // a bool field set by the flag
  off_flag,  // a bool field cleared by the flag
  text,      // a string field, taken as given
  choice     // one of `choices`; the field holds its index (an enum) or its text
};

// Text of values and refusals shared by every table.
namespace param_text {
// A number as the shortest text that reads back as the same double ("0.05", "3").
std::string number(double v);
// A default as help shows it: numbers with a decimal point ("3.0", "0.05").
std::string decimal(double v);
// "a, b or c"
std::string choice_list(const std::vector<std::string>& choices);
// Reads a whole number / a finite number; false if text is not one (range not checked).
bool read_whole(const std::string& text, long& value);
bool read_number(const std::string& text, double& value);
// Throws RunError(exit_usage): "<option>: expected <expected>, found '<found>'".
[[noreturn]] void refuse(const std::string& option, const std::string& expected, const std::string& found);
}  // namespace param_text

template <class S>
struct ParamRow {
  ParamKind kind = ParamKind::text;
  std::string names;        // as on the command line: "--outer", "-o,--output"
  std::string value_name;   // in help: "N", "X", "PATH"; empty for flags
  std::string help;
  std::string group;        // heading the option is listed under ("": "Options")
  double lo = 0, hi = 0;    // inclusive range of a whole number or number
  bool positive = false;    // a number above lo = 0 (instead of from lo)
  std::vector<std::string> choices;
  std::string nonempty;     // text: what an empty value should be ("a directory path"); "" allows ""
  bool show_default = true; // help shows the default
  bool affects_output = true;  // false: the option changes no output byte
  bool required = false;       // the option must be given
  bool hidden = false;         // not listed by help
  // Values one occurrence takes (text rows): above 1 that many, 0 one or more; they are
  // stored joined by single spaces ("4 4" of --view 4 4).
  int words = 1;

  int S::*whole_field = nullptr;
  double S::*number_field = nullptr;
  bool S::*flag_field = nullptr;
  std::string S::*text_field = nullptr;
  std::function<int(const S&)> get_choice;
  std::function<void(S&, int)> set_choice;

  // Attributes set while building a table.
  ParamRow& in(const std::string& g) { group = g; return *this; }
  ParamRow& neutral() { affects_output = false; return *this; }
  ParamRow& hide_default() { show_default = false; return *this; }
  ParamRow& needs(const std::string& what) { nonempty = what; return *this; }
  ParamRow& named(const std::string& v) { value_name = v; return *this; }
  ParamRow& hide() { hidden = true; return *this; }
  ParamRow& mandatory() { required = true; show_default = false; return *this; }
  ParamRow& takes(int n) { words = n; return *this; }

  // "--output" of "-o,--output".
  std::string long_name() const { return names.substr(names.rfind(',') + 1); }
  // The name without leading dashes, with '_' for '-' ("q_outer"): a keyword name.
  std::string key() const {
    std::string k = long_name().substr(2);
    for (char& c : k) if (c == '-') c = '_';
    return k;
  }
  // "int", "float", "bool", "str" or "choice".
  const char* type_name() const {
    switch (kind) {
      case ParamKind::whole: return "int";
      case ParamKind::number: return "float";
      case ParamKind::flag: case ParamKind::off_flag: return "bool";
      case ParamKind::text: return "str";
      case ParamKind::choice: return "choice";
    }
    return "";
  }
  // What a value must be: "a whole number from 1 to 1001", "exact or quality", ...
  std::string expected() const {
    switch (kind) {
      case ParamKind::whole:
        return "a whole number from " + param_text::number(lo) + " to " + param_text::number(hi);
      case ParamKind::number:
        return positive ? "a positive number up to " + param_text::number(hi)
                        : "a number from " + param_text::number(lo) + " to " + param_text::number(hi);
      case ParamKind::choice: return param_text::choice_list(choices);
      case ParamKind::text: return nonempty.empty() ? "a text" : nonempty;
      default: return "no value";
    }
  }
  // The field's value as text ("15", "3.0", "exact", "true"); text fields as they are.
  std::string value_text(const S& s) const {
    switch (kind) {
      case ParamKind::whole: return std::to_string(s.*whole_field);
      case ParamKind::number: return param_text::decimal(s.*number_field);
      case ParamKind::flag: return s.*flag_field ? "true" : "false";
      case ParamKind::off_flag: return s.*flag_field ? "false" : "true";  // given: cleared
      case ParamKind::text: return text_field ? s.*text_field : std::string();
      case ParamKind::choice: {
        const int i = get_choice(s);
        return i >= 0 && i < static_cast<int>(choices.size()) ? choices[static_cast<size_t>(i)] : "";
      }
    }
    return "";
  }
  std::string default_text() const {
    // Held where the compiler does not track its size: it would warn about the string
    // member of another struct that a text row reads.
    static const S* const defaults = new S{};
    return value_text(*defaults);
  }
  // Stores a value given as text; throws RunError(exit_usage) naming the option.
  void store(S& s, const std::string& text) const {
    const std::string name = long_name();
    switch (kind) {
      case ParamKind::whole: {
        long v = 0;
        if (!param_text::read_whole(text, v) || v < lo || v > hi) param_text::refuse(name, expected(), text);
        s.*whole_field = static_cast<int>(v);
        return;
      }
      case ParamKind::number: {
        double v = 0;
        // A text that is no number at all is "a number", unless the range already says so.
        if (!param_text::read_number(text, v)) param_text::refuse(name, positive ? expected() : "a number", text);
        if (positive ? !(v > lo) || v > hi : v < lo || v > hi) param_text::refuse(name, expected(), text);
        s.*number_field = v;
        return;
      }
      case ParamKind::flag: s.*flag_field = true; return;
      case ParamKind::off_flag: s.*flag_field = false; return;
      case ParamKind::text:
        if (text.empty() && !nonempty.empty()) param_text::refuse(name, nonempty, text);
        if (text_field) s.*text_field = text;
        return;
      case ParamKind::choice:
        for (size_t i = 0; i < choices.size(); ++i)
          if (choices[i] == text) return set_choice(s, static_cast<int>(i));
        param_text::refuse(name, expected(), text);
    }
  }
  bool is_flag() const { return kind == ParamKind::flag || kind == ParamKind::off_flag; }
};

// The rows of one struct, in help order, and a check across fields (throws like store).
template <class S>
struct ParamTable {
  std::vector<ParamRow<S>> rows;
  std::function<void(const S&)> check;
};

// Row builders.
template <class S>
ParamRow<S> whole_row(int S::*field, const char* names, long lo, long hi, const char* help) {
  ParamRow<S> r;
  r.kind = ParamKind::whole;
  r.names = names;
  r.value_name = "N";
  r.help = help;
  r.lo = static_cast<double>(lo);
  r.hi = static_cast<double>(hi);
  r.whole_field = field;
  return r;
}
template <class S>
ParamRow<S> number_row(double S::*field, const char* names, double lo, double hi, const char* help) {
  ParamRow<S> r;
  r.kind = ParamKind::number;
  r.names = names;
  r.value_name = "X";
  r.help = help;
  r.lo = lo;
  r.hi = hi;
  r.number_field = field;
  return r;
}
// A number above 0 and at most hi.
template <class S>
ParamRow<S> positive_row(double S::*field, const char* names, double hi, const char* help) {
  ParamRow<S> r = number_row(field, names, 0.0, hi, help);
  r.positive = true;
  return r;
}
template <class S>
ParamRow<S> flag_row(bool S::*field, const char* names, const char* help, bool clears = false) {
  ParamRow<S> r;
  r.kind = clears ? ParamKind::off_flag : ParamKind::flag;
  r.names = names;
  r.help = help;
  r.flag_field = field;
  return r;
}
template <class S>
ParamRow<S> off_flag_row(bool S::*field, const char* names, const char* help) {
  return flag_row(field, names, help, true);
}
template <class S>
ParamRow<S> text_row(std::string S::*field, const char* names, const char* value_name, const char* help) {
  ParamRow<S> r;
  r.kind = ParamKind::text;
  r.names = names;
  r.value_name = value_name;
  r.help = help;
  r.text_field = field;
  return r;
}
// A choice stored as an enum (choices in the enum's order) or as its text.
template <class S, class E>
ParamRow<S> choice_row(E S::*field, const char* names, std::vector<std::string> choices, const char* help) {
  ParamRow<S> r;
  r.kind = ParamKind::choice;
  r.names = names;
  r.help = help;
  r.choices = std::move(choices);
  for (const std::string& c : r.choices) r.value_name += (r.value_name.empty() ? "" : "|") + c;
  if constexpr (std::is_same_v<E, std::string>) {
    const std::vector<std::string> list = r.choices;
    r.get_choice = [field, list](const S& s) {
      for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == s.*field) return static_cast<int>(i);
      return -1;
    };
    r.set_choice = [field, list](S& s, int i) { s.*field = list[static_cast<size_t>(i)]; };
  } else {
    r.get_choice = [field](const S& s) { return static_cast<int>(s.*field); };
    r.set_choice = [field](S& s, int i) { s.*field = static_cast<E>(i); };
  }
  return r;
}

// Every option of a table with s's value, as text, in the table's order.
template <class S>
std::vector<std::pair<std::string, std::string>> table_values(const S& s, const ParamTable<S>& table) {
  std::vector<std::pair<std::string, std::string>> values;
  for (const ParamRow<S>& row : table.rows) values.emplace_back(row.long_name(), row.value_text(s));
  return values;
}
