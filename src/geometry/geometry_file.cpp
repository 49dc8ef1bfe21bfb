// Geometry file reading with refusals that name the file and the key, and writing. The text
// is read by a strict JSON parser through its event interface, which stops at the first
// nested value, so no input can make it recurse or allocate beyond the file's size.
#include "geometry/geometry_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/errors.h"
#include "core/files.h"
#include "core/textformat.h"

namespace {

// The optional sizes: key, member, smallest and largest accepted value.
struct SizeKey {
  // Matched exactly against the JSON key text, both in Reader::key and when read_geometry_file
  // looks the value up.
  const char* key;
  // A pointer to the member, so one loop over the table can read into any size field and write
  // from it.
  int Geometry::*member;
  // Inclusive bounds, checked only after the value is known to be whole.
  int lo, hi;
};
// geometry_json writes the optional sizes in this order, and known_keys lists them in this order
// after the grid keys.
const SizeKey size_keys[] = {
    {"sensor_width", &Geometry::sensor_cols, 16, 65535},
    {"sensor_height", &Geometry::sensor_rows, 16, 65535},
    {"lenslet_rows", &Geometry::lens_rows, 2, 16384},
    {"lenslets_per_row", &Geometry::lens_cols, 2, 16384},
    {"output_width", &Geometry::high_x, 2, 32768},
    {"output_height", &Geometry::high_y, 2, 32768},
};
// All five are required; "rotation" is stored in Geometry::theta.
const char* const grid_keys[] = {"pitch_x", "pitch_y", "rotation", "origin_x", "origin_y"};

// Larger than any geometry file needs to be.
constexpr off_t max_file_bytes = 1 << 20;

// Ten significant digits are enough for messages; geometry_json uses %.17g so that values survive
// a round trip.
std::string number_text(double v) { return strformat("%.10g", v); }

// Any key other than the first four falls through to origin_y, so callers pass only entries of
// grid_keys. It returns a non-const reference, so one helper serves both reading and writing.
double& grid_member(Geometry& g, const std::string& key) {
  if (key == "pitch_x") return g.pitch_x;
  if (key == "pitch_y") return g.pitch_y;
  if (key == "rotation") return g.theta;
  if (key == "origin_x") return g.origin_x;
  return g.origin_y;
}

// Builds a comma-separated list with the grid keys first. grid_keys is never empty, so every size
// key can safely take a leading ", ".
std::string known_keys() {
  std::string known;
  for (const char* k : grid_keys) known += std::string(known.empty() ? "" : ", ") + k;
  for (const SizeKey& s : size_keys) known += std::string(", ") + s.key;
  return known;
}

// Collects the object's numbers; stops at the first thing a geometry file cannot hold.
class Reader : public nlohmann::json::json_sax_t {
 public:
  // Holds only keys whose value was accepted. A refusal stops the parse, so a key already in this
  // map is a genuine repeat.
  std::map<std::string, double> values;
  std::string current, problem;  // the key the problem concerns ("" for the file), and what it is

  // Any callback that returns false stops the parse, and sax_parse then returns false.
  bool null() override { return refuse("expected a number, found null"); }
  bool boolean(bool) override { return refuse("expected a number, found true or false"); }
  // Integers become doubles so that both kinds of key share one map (7728 becomes 7728.0).
  // Whole-number and range checks come later, in read_geometry_file.
  bool number_integer(number_integer_t v) override { return value(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return value(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return value(v); }
  bool string(string_t&) override { return refuse("expected a number, found a string"); }
  bool binary(binary_t&) override { return refuse("expected a number"); }
  // depth_ counts objects opened. The first is the top-level object; any further object is nested
  // and refused under the current key.
  bool start_object(std::size_t) override {
    if (depth_++ == 0) return true;
    return refuse("expected a number, found an object");
  }
  // depth_ is never decremented, so it stays 1 after the outer object closes. Strict parsing
  // reports any text after that object through parse_error.
  bool end_object() override { return true; }
  // At depth 0 the whole document is an array, so the message names only the file; a nested array
  // is refused under its key.
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("not a JSON object (expected numbers such as {\"pitch_x\": 14.28})");
    return refuse("expected a number, found an array");
  }
  bool end_array() override { return true; }
  // current is set before any check so that every refusal below names the offending key.
  bool key(string_t& k) override {
    current = k;
    if (values.count(k)) return refuse("given more than once");
    // A linear search over the eleven known keys: five grid keys and six sizes.
    const bool known = std::find_if(std::begin(grid_keys), std::end(grid_keys), [&](const char* g) { return k == g; }) !=
                           std::end(grid_keys) ||
                       std::any_of(std::begin(size_keys), std::end(size_keys), [&](const SizeKey& s) { return k == s.key; });
    if (!known) return refuse("unknown key; expected " + known_keys());
    return true;
  }
  // Keeps the first message if one is already set.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception& e) override {
    if (!problem.empty()) return false;
    if (e.id == 406 && !current.empty()) return refuse("expected a finite number");  // number overflow
    // The error came before the opening brace, so the document is not an object at all.
    if (depth_ == 0) return fail("not a JSON object (expected numbers such as {\"pitch_x\": 14.28})");
    return fail(strformat("not valid JSON at byte %zu (expected an object of numbers such as {\"pitch_x\": 14.28}, "
                          "without comments or trailing commas)", position));
  }

 private:
  // Objects opened so far: 0 before the outer brace, 1 inside it.
  int depth_ = 0;
  // Called only by the number callbacks. A bare number as the whole document (such as the file
  // "5") arrives at depth 0 and is refused as not an object.
  bool value(double v) {
    if (depth_ != 1) return fail("not a JSON object (expected numbers such as {\"pitch_x\": 14.28})");
    if (!std::isfinite(v)) return refuse("expected a finite number");
    values[current] = v;
    return true;
  }
  // Leaves current set, so the refusal names the key.
  bool refuse(const std::string& what) {
    problem = what;
    return false;
  }
  // Clears current, so the refusal names only the file.
  bool fail(const std::string& what) {
    current.clear();
    return refuse(what);
  }
};

// Formats "path: key 'k': problem"; with an empty key this becomes "path: problem".
RunError refusal(const std::string& path, const std::string& key, const std::string& problem) {
  return RunError(exit_usage, display_path(path) + ": " + (key.empty() ? "" : "key '" + shown_text(key, 60) + "': ") +
                                  problem);
}

// Lenslets beyond each edge of the sensor, as pixels beyond the allowed margin (> 0:
// uncovered by that much).
struct Uncovered {
  const char* edge;
  double pixels;
};
// For each edge it takes the innermost reference point, so tilt or row staggering cannot hide a
// gap. With the built-in grid, top = max(11.77, about 18.72) and the margin is 3 × 12.37 ≈ 37.11,
// giving about -18.4, which counts as covered.
std::vector<Uncovered> uncovered_edges(const Geometry& g) {
  const int last_r = g.lens_rows - 1, last_c = g.lens_cols - 1;
  const double top = std::max(g.lenslet_row(0, 0), g.lenslet_row(0, last_c));
  const double bottom = std::min(g.lenslet_row(last_r, 0), g.lenslet_row(last_r, last_c));
  double left = -1e300, right = 1e300;
  // Rows 0 and 1 and the last two rows cover both even and odd rows, since odd rows start half a
  // pitch further left.
  for (int r : {0, 1, last_r - 1, last_r}) {
    left = std::max(left, g.lenslet_col(r, 0));
    right = std::min(right, g.lenslet_col(r, last_c));
  }
  // Converts the margin from pitches to raw pixels, one value per axis.
  const double my = covered_margin * g.pitch_y, mx = covered_margin * g.pitch_x;
  return {{"top", top - my},
          {"bottom", (g.sensor_rows - 1 - my) - bottom},
          {"left", left - mx},
          {"right", (g.sensor_cols - 1 - mx) - right}};
}

}  // namespace

// Overwrites all four counts and sizes. The lenslet counts scale with the sensor, then the output
// size scales with those counts. Example: sensor_cols 3864 gives lens_cols = round(542·3864/7728)
// = 271 and high_x = round(2450·271/542) = 1225.
void derive_sizes(Geometry& g) {
  const Geometry builtin;
  const auto scaled = [](int v, int num, int den) {
    // Multiplies in double before dividing, avoiding int overflow and early truncation; lround
    // sends halves away from zero.
    return static_cast<int>(std::lround(static_cast<double>(v) * num / den));
  };
  g.lens_rows = scaled(builtin.lens_rows, g.sensor_rows, builtin.sensor_rows);
  g.lens_cols = scaled(builtin.lens_cols, g.sensor_cols, builtin.sensor_cols);
  g.high_y = scaled(builtin.high_y, g.lens_rows, builtin.lens_rows);
  g.high_x = scaled(builtin.high_x, g.lens_cols, builtin.lens_cols);
}

// The checks run in order and the first one that fails is returned.
std::string grid_problem(const Geometry& g) {
  // Far beyond any sensor: keeps every reference point and scale finite and meaningful.
  constexpr double max_pitch = 1000;
  // !(x > 0) also rejects NaN.
  if (!(g.pitch_x > 0) || g.pitch_x > max_pitch)
    return "key 'pitch_x': expected a positive pitch up to 1000 pixels, found " + number_text(g.pitch_x);
  if (!(g.pitch_y > 0) || g.pitch_y > max_pitch)
    return "key 'pitch_y': expected a positive pitch up to 1000 pixels, found " + number_text(g.pitch_y);
  if (std::fabs(g.theta) > max_rotation)
    return "key 'rotation': expected at most " + number_text(max_rotation) + " radians either way, found " +
           number_text(g.theta);
  // Bounds each origin coordinate by the sensor's extent on that axis.
  if (std::fabs(g.origin_x) > g.sensor_cols || std::fabs(g.origin_y) > g.sensor_rows)
    return "keys origin_x, origin_y: expected a reference point on the " + std::to_string(g.sensor_cols) + " x " +
           std::to_string(g.sensor_rows) + " sensor, found " + number_text(g.origin_x) + ", " + number_text(g.origin_y);
  for (const Uncovered& u : uncovered_edges(g))
    if (u.pixels > 0)
      return strformat("the lenslet grid leaves %.1f px of the sensor's %s edge uncovered beyond the margin of %g "
                       "pitches (%s sensor; keys origin_x, origin_y, rotation and the lenslet counts)",
                       u.pixels, u.edge, covered_margin,
                       (std::to_string(g.sensor_cols) + " x " + std::to_string(g.sensor_rows)).c_str());
  // Lenslets far beyond the sensor would only make every view larger.
  if (g.lens_rows > g.sensor_rows / g.pitch_y + 4 * covered_margin)
    return "key 'lenslet_rows': more lenslet rows than the sensor holds (" + std::to_string(g.lens_rows) + ")";
  // With the built-in pitches the limits come to about 5368/12.37 + 12 ≈ 445.9 rows and 7728/14.28
  // + 12 ≈ 553.1 lenslets per row.
  if (g.lens_cols > g.sensor_cols / g.pitch_x + 4 * covered_margin)
    return "key 'lenslets_per_row': more lenslets per row than the sensor holds (" + std::to_string(g.lens_cols) + ")";
  // An empty string means the grid passed every check.
  return "";
}

Geometry read_geometry_file(const std::string& path) {
  struct stat st {};
  // stat comes before opening the file, so a missing path, a non-regular file and an oversized
  // file each get their own message.
  if (::stat(path.c_str(), &st) != 0) throw refusal(path, "", "geometry file not found");
  if (!S_ISREG(st.st_mode)) throw refusal(path, "", "geometry file is not a regular file");
  // The size cap bounds the string read just below.
  if (st.st_size > max_file_bytes) throw refusal(path, "", "geometry file larger than 1 MiB");
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed stream that has not reached end-of-file means a read error rather than the normal end
  // of input.
  if (!in.good() && !in.eof()) throw refusal(path, "", "cannot read the geometry file");
  Reader reader;
  // Passes strict = true, which rejects text after the object, and ignore_comments = false.
  const bool ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true, false);
  if (!ok || !reader.problem.empty()) throw refusal(path, reader.current, reader.problem.empty() ? "not valid JSON" : reader.problem);

  // Starts from the built-in values; every key the file omits keeps its default.
  Geometry g;
  for (const char* k : grid_keys) {
    const auto it = reader.values.find(k);
    if (it == reader.values.end())
      throw refusal(path, k, "missing; a geometry file gives all five of pitch_x, pitch_y, rotation, origin_x, origin_y");
    grid_member(g, k) = it->second;
  }
  // The sensor first: the other sizes default to the built-in ones scaled to it.
  for (const SizeKey& s : size_keys) {
    const auto it = reader.values.find(s.key);
    if (it == reader.values.end()) continue;
    const double v = it->second;
    // 7728 and 7728.0 are the same whole number.
    if (v != std::floor(v) || v < s.lo || v > s.hi)
      throw refusal(path, s.key, "expected a whole number from " + std::to_string(s.lo) + " to " +
                                     std::to_string(s.hi) + ", found " + number_text(v));
    // This cast is exact, because v is whole and within the bounds checked above.
    g.*(s.member) = static_cast<int>(v);
  }
  // Sizes are derived only when the sensor differs from the built-in one; otherwise the defaults
  // already equal what derive_sizes would give.
  if (g.sensor_size() != Geometry().sensor_size()) {
    Geometry derived = g;
    derive_sizes(derived);
    // Fills only the keys the file omitted. Output sizes come from the sensor-scaled lenslet
    // counts, not from counts the file gives.
    for (const SizeKey& s : size_keys)
      if (!reader.values.count(s.key)) g.*(s.member) = derived.*(s.member);
  }
  // Runs after all sizes are settled, because the edge and count checks depend on them.
  const std::string problem = grid_problem(g);
  if (!problem.empty()) throw RunError(exit_usage, display_path(path) + ": " + problem);
  // One view column per half lenslet, one view row per lenslet row.
  g.low_y = g.lens_rows;
  g.low_x = 2 * g.lens_cols;
  return g;
}

std::string geometry_json(const Geometry& g) {
  // Every digit of each double: the file reads back bit for bit.
  std::string text = "{\n";
  // A copy, because grid_member takes a non-const Geometry.
  Geometry copy = g;
  for (const char* k : grid_keys) text += strformat("    \"%s\": %.17g,\n", k, grid_member(copy, k));
  Geometry derived = g;
  derive_sizes(derived);
  for (const SizeKey& s : size_keys) {
    // Sensor sizes are compared with the built-in ones, the other sizes with what derive_sizes
    // gives. A file written this way therefore reads back to the same sizes.
    const bool sensor = s.member == &Geometry::sensor_cols || s.member == &Geometry::sensor_rows;
    if (sensor ? g.*(s.member) != Geometry().*(s.member) : g.*(s.member) != derived.*(s.member))
      text += strformat("    \"%s\": %d,\n", s.key, g.*(s.member));
  }
  // The text ends with ",\n", so size() - 2 is the last comma. The five grid lines guarantee there
  // is one.
  text.erase(text.size() - 2, 1);  // the last comma
  return text + "}\n";
}

void write_geometry_file(const std::string& path, const Geometry& g) {
  const std::string text = geometry_json(g);
  // Passes the text to write_file_atomic as a byte vector.
  write_file_atomic(path, std::vector<unsigned char>(text.begin(), text.end()));
}
