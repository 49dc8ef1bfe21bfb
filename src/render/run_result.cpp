// Finding a run's final image and float disparity map.
#include "render/run_result.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/errors.h"
#include "core/textformat.h"
#include "io/output_paths.h"

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a missing or unreachable path into false instead of an exception.
bool is_file(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// The highest NN with an srNN.ppm in dir, or -1.
int last_iteration(const std::string& dir) {
  int last = -1;
  std::error_code ec;
  // A directory that is missing or unreadable sets ec and yields no entries, so the result stays
  // -1.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    const std::string prefix = paths::result_prefix, suffix = paths::result_suffix;
    // A name counts only if it is exactly prefix, two characters, then suffix. With the srNN.ppm
    // pattern, "sr07.ppm" counts, while "sr7.ppm" and "sr100.ppm" are skipped on length alone.
    if (n.size() != prefix.size() + 2 + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
        n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = n.substr(prefix.size(), 2);
    // Both characters must be digits, so stoi cannot fail, and the value lies between 0 and 99.
    if (std::all_of(digits.begin(), digits.end(), ::isdigit)) last = std::max(last, std::stoi(digits));
  }
  return last;
}

// The float map beside an 8-bit depth picture name (".pgm" -> ".pfm").
std::string float_name(const std::string& pgm) { return pgm.substr(0, pgm.size() - 4) + ".pfm"; }

// The depth map is the .pfm beside the given .pgm name. If only the 8-bit picture is present, the
// error points to --float-depth. If neither is present, it suggests an unfinished run.
RunResult pick(const std::string& root, const std::string& dir, int it, const std::string& depth_pgm,
               const std::string& label) {
  RunResult r;
  r.image = dir + paths::result_name(it);
  r.depth = float_name(depth_pgm);
  r.label = label + strformat("sr%02d", it);
  if (!is_file(r.depth)) {
    if (is_file(depth_pgm))
      throw input_error(r.depth, "expected the float disparity map of " + display_path(r.image) +
                                     ", found only the 8-bit picture " + display_path(depth_pgm) +
                                     " (run plenosr with --float-depth)");
    throw input_error(r.depth, "expected the disparity map of " + display_path(r.image) +
                                   ", found no such file (an unfinished run below " + display_path(root) + "?)");
  }
  return r;
}

// When ok is false, result holds only default values and must not be used.
struct Found {
  bool ok = false;
  RunResult result;
};

Found find_quality(const std::string& root) {
  const std::string dir = root + paths::quality_dir();
  const int it = last_iteration(dir);
  if (it < 0) return {};
  return {true, pick(root, dir, it, dir + paths::depth_name(it), "quality/")};
}

// Every exact-mode result set below L1/ that holds an image; joint sets first.
std::vector<RunResult> find_exact(const std::string& root) {
  // Each subdirectory below the L1 root is taken as one mu. Sorting fixes the order of the sets,
  // and of the names in the several-results error, whatever order the directory listing uses.
  std::vector<std::string> mus;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root + paths::sr_root(), ec))
    if (e.is_directory()) mus.push_back(e.path().filename().string());
  std::sort(mus.begin(), mus.end());
  std::vector<RunResult> sets;
  for (const std::string& mu : mus)
    for (bool joint : {true, false}) {
      const std::string dir = root + paths::sr_dir(mu, joint);
      const int it = last_iteration(dir);
      if (it < 0) continue;
      // Joint sets have one depth map per iteration. Non-joint sets all share the single
      // view-level map, whose name pick() turns into .pfm by replacing its last four characters.
      const std::string depth = joint ? dir + paths::depth_name(it) : root + paths::depth_map().substr(1);
      sets.push_back(pick(root, dir, it, depth, "L1/" + mu + (joint ? "/joint/" : "/")));
    }
  return sets;
}

}  // namespace

RunResult find_run_result(const std::string& root_in, ResultMode mode) {
  // An empty root becomes "./", and a trailing '/' is added, so that paths can be appended
  // directly to it.
  std::string root = root_in.empty() ? "./" : root_in;
  if (root.back() != '/') root += '/';
  std::error_code ec;
  if (!fs::is_directory(root, ec))
    throw input_error(root_in, "expected the output root of a plenosr run, found " +
                                   std::string(fs::exists(root_in, ec) ? "a file" : "no such directory"));
  // Exact mode never looks at quality and quality mode never looks at exact, while any searches
  // both.
  const Found quality = mode == ResultMode::exact ? Found{} : find_quality(root);
  std::vector<RunResult> exact;
  if (mode != ResultMode::quality) exact = find_exact(root);
  // A quality result wins whenever one exists. both_modes records that exact results were passed
  // over.
  if (quality.ok) {
    RunResult r = quality.result;
    r.both_modes = !exact.empty();
    return r;
  }
  if (exact.size() == 1) return exact.front();
  // Several exact sets are refused rather than chosen among: two mu values, or one mu with both a
  // joint and a non-joint set, are enough. The message lists their labels.
  if (exact.size() > 1) {
    std::string names;
    for (const RunResult& r : exact) names += (names.empty() ? "" : ", ") + r.label;
    throw input_error(root_in, "expected one result of the exact mode, found several (" + names +
                                   "); name the image and depth map with --image and --depth");
  }
  // Mode any names the common view directory, because the result could have been in either place.
  const std::string where = mode == ResultMode::quality ? paths::quality_dir()
                          : mode == ResultMode::exact   ? paths::sr_root()
                                                        : paths::view_dir();
  throw input_error(root_in, "expected a finished run's final image (srNN.ppm below " + where +
                                 "), found none");
}
