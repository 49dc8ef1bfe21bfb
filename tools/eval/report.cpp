// Finding a run's results and measuring them (the CSV and the pictures are written by
// report_pictures.cpp, the text table by report_table.cpp).
#include "eval/report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <sstream>

#include "core/errors.h"
#include "core/files.h"
#include "core/quiet_stderr.h"
#include "io/depth_files.h"
#include "io/exposure_reader.h"
#include "io/iteration_log.h"
#include "io/output_tree.h"
#include "io/output_paths.h"
#include "eval/plot.h"
#include "core/textformat.h"
#include "common/truth_files.h"

namespace fs = std::filesystem;

namespace {

// An empty path becomes "./", so joined paths stay relative to the current directory.
std::string with_slash(std::string s) {
  if (s.empty()) s = ".";
  if (s.back() != '/') s += '/';
  return s;
}

bool is_file(const std::string& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Numbers NN of the files in dir whose names match prefix NN suffix.
void collect_indices(const std::string& dir, const std::string& prefix, const std::string& suffix,
                     std::vector<int>& out) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return;
  // Only the suffix's dots are escaped, so ".ppm" matches a literal dot; the prefix is used as a
  // pattern as given. Prefix "sr" and suffix ".ppm" match "sr07.ppm" as 7.
  const std::regex pattern(prefix + "([0-9]+)" + std::regex_replace(suffix, std::regex("\\."), "\\."));
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::smatch m;
    const std::string name = entry.path().filename().string();
    // The whole name must match; at most 8 digits keeps stoi within int; out is appended to
    // without clearing, so callers sort and remove duplicates.
    if (std::regex_match(name, m, pattern) && m[1].length() < 9) out.push_back(std::stoi(m[1]));
  }
}

}  // namespace

std::string read_text(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void add_quality_set(RunFiles& run) {
  ResultSet s;
  s.label = "quality";
  s.dir = run.root + paths::quality_dir();
  // Joint, so its depth maps are read per iteration; quality, so depth_rewritten skips it.
  s.joint = s.quality = true;
  std::error_code ec;
  if (!fs::is_directory(s.dir, ec)) return;
  // Images and depth maps are merged, so an iteration with only one of them still gets a row, the
  // other file showing missing.
  collect_indices(s.dir, "sr", ".ppm", s.iterations);
  collect_indices(s.dir + "depth/", "depth", ".pgm", s.iterations);
  std::sort(s.iterations.begin(), s.iterations.end());
  s.iterations.erase(std::unique(s.iterations.begin(), s.iterations.end()), s.iterations.end());
  run.sets.push_back(s);
}

RunFiles find_run_files(const std::string& rundir) {
  RunFiles run;
  run.root = with_slash(rundir);
  const std::string l1 = run.root + paths::sr_root();
  std::error_code ec;
  // Without the L1 tree, only the quality mode's set is looked for.
  if (!fs::is_directory(l1, ec)) {
    add_quality_set(run);
    return run;
  }
  std::vector<std::string> mus;
  for (const auto& entry : fs::directory_iterator(l1, ec))
    if (entry.is_directory()) mus.push_back(entry.path().filename().string());
  // Names sort as strings, e.g. "10.0" before "3.0"; each mu then gives its joint set before the
  // plain one.
  std::sort(mus.begin(), mus.end());
  for (const std::string& mu : mus) {
    for (bool joint : {true, false}) {
      ResultSet s;
      s.joint = joint;
      s.label = "L1/" + mu + (joint ? "/joint" : "");
      s.dir = run.root + paths::sr_dir(mu, joint);
      collect_indices(s.dir, paths::result_prefix, paths::result_suffix, s.iterations);
      if (joint)
        collect_indices(s.dir + paths::depth_subdir, paths::depth_prefix, paths::depth_suffix,
                        s.iterations);
      std::sort(s.iterations.begin(), s.iterations.end());
      s.iterations.erase(std::unique(s.iterations.begin(), s.iterations.end()), s.iterations.end());
      const bool has_log = is_file(s.dir + paths::log_name);
      // A joint set is kept whenever its directory exists, even empty; a plain set needs results
      // or its log.
      if (joint ? fs::is_directory(s.dir, ec) : (!s.iterations.empty() || has_log)) run.sets.push_back(s);
    }
  }
  add_quality_set(run);
  return run;
}

const char* state_text(FileState s) {
  switch (s) {
    case FileState::ok: return "ok";
    case FileState::missing: return "missing";
    case FileState::unreadable: return "unreadable";
    case FileState::wrong_size: return "wrong size";
    case FileState::none: return "-";
    case FileState::not_kept: return "not kept";
  }
  // Only reached for a value outside the enumerators.
  return "?";
}

namespace {

// Ground-truth files are PFM or PNG, which the program's own input reader (TIFF only) refuses.
cv::Mat read_truth_image(const std::string& path, int type, const std::string& what) {
  if (!is_file(path)) throw input_error(path, "cannot open " + what + ": no such file");
  cv::Mat m;
  try {
    // Decoder exceptions are swallowed; the empty Mat left behind is then reported as cannot
    // decode.
    const QuietStderr quiet;
    m = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
  }
  if (m.empty()) throw input_error(path, "cannot decode " + what);
  // The type must match exactly: a one-channel float file where CV_32FC3 is asked for is refused,
  // naming both types.
  if (m.type() != type)
    throw input_error(path, "expected an " + describe_type(type) + " " + what + ", found " +
                                describe_type(m.type()));
  return m;
}

}  // namespace

Truth read_truth(const std::string& gtdir) {
  const std::string dir = with_slash(gtdir);
  Truth t;
  // The float truth is preferred; the PNG, giving CV_8UC3, is read only when no PFM exists.
  if (is_file(dir + truth_colour_pfm))
    t.colour = read_truth_image(dir + truth_colour_pfm, CV_32FC3, "ground-truth image");
  else
    t.colour = read_truth_image(dir + truth_colour_png, CV_8UC3, "ground-truth image");
  t.disparity = read_truth_image(dir + truth_disparity_pfm, CV_32F, "ground-truth disparity");
  // The metrics assert equal sizes, so a mismatch is refused here, naming the disparity file.
  if (t.disparity.size() != t.colour.size())
    throw input_error(dir + truth_disparity_pfm, "expected the size of the ground-truth image");
  return t;
}

cv::Mat read_result(const std::string& path, FileState& state, cv::Size expect, int type) {
  if (!is_file(path)) {
    state = FileState::missing;
    return cv::Mat();
  }
  cv::Mat m;
  try {
    const QuietStderr quiet;
    m = cv::imread(path, cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    // A decoder exception is treated like an undecodable file.
    m.release();
  }
  if (m.empty()) {
    state = FileState::unreadable;
    return m;
  }
  // A size or a type mismatch both give wrong_size, e.g. a 16-bit PPM of the right size.
  if (m.size() != expect || m.type() != type) {
    state = FileState::wrong_size;
    return cv::Mat();
  }
  state = FileState::ok;
  return m;
}

cv::Mat read_depth(const std::string& pgm_path, const EvalOptions& o, FileState& state, cv::Size expect) {
  // Swaps the last four characters for ".pfm": "depth/depth03.pgm" becomes "depth/depth03.pfm".
  const std::string pfm = pgm_path.substr(0, pgm_path.size() - 4) + ".pfm";
  // A float file wins and needs no disparity range.
  if (is_file(pfm)) return read_result(pfm, state, expect, CV_32F);
  cv::Mat grey = read_result(pgm_path, state, expect, CV_8U);
  if (state != FileState::ok) return cv::Mat();
  // Grey levels are mapped through the options' range, which is why main takes it from the run's
  // record.
  return disparity_from_grey(grey, o.min_disparity, o.max_disparity);
}

namespace {

// Whether a joint set went through re-estimations, each of which rewrites depthmapbig.
bool depth_rewritten(const RunFiles& run) {
  for (const ResultSet& s : run.sets)
    if (s.joint && !s.quality && !s.iterations.empty()) return true;
  return false;
}

}  // namespace

std::vector<QualityRow> evaluate_run(const RunFiles& run, const Truth& truth, const EvalOptions& o) {
  std::vector<QualityRow> rows;
  const SsimTruth ssim_truth(truth.colour);
  // Fills the row in place; a row with an empty image or depth path keeps state none and zero
  // scores for it.
  auto measure = [&](QualityRow& row) {
    if (!row.image.empty()) {
      const cv::Mat img = read_result(run.root + row.image, row.image_state, truth.colour.size(), CV_8UC3);
      if (row.image_state == FileState::ok) {
        row.psnr = psnr(img, truth.colour, o.border);
        row.ssim = ssim_truth.ssim(img, o.border);
      }
    }
    if (!row.depth.empty()) {
      const std::string root = row.depth_root.empty() ? run.root : row.depth_root;
      const cv::Mat d = read_depth(root + row.depth, o, row.depth_state, truth.colour.size());
      if (row.depth_state == FileState::ok) row.depth_error = depth_error(d, truth.disparity, o.border);
    }
  };
  QualityRow first;
  first.stage = "bicubic";
  first.image = paths::bicubic();
  // A run of the quality mode alone keeps its bicubic image beside its results.
  for (const ResultSet& s : run.sets)
    if (s.quality && !is_file(run.root + first.image) && is_file(s.dir + paths::bicubic()))
      first.image = s.dir.substr(run.root.size()) + paths::bicubic();
  measure(first);
  rows.push_back(first);
  // The first depth estimate, made from the bicubic image.
  QualityRow initial;
  initial.stage = "initial";
  const std::string depth_file = paths::depth_map().substr(1);
  // With --initial the other root's map is read, refused if that root was rewritten too; a
  // rewritten RUNDIR marks the row not_kept with a note and reads nothing; otherwise RUNDIR's own
  // map is read.
  if (!o.initial_root.empty()) {
    const RunFiles other = find_run_files(o.initial_root);
    if (depth_rewritten(other))
      throw input_error(o.initial_root, "expected the output root of a run with --outer 0 or --no-joint, found "
                                        "a joint run whose depthmapbig.pgm is its last re-estimation");
    initial.set = other.root;
    initial.depth_root = other.root;
    initial.depth = depth_file;
  } else if (depth_rewritten(run)) {
    initial.depth_state = FileState::not_kept;
    initial.note = "every joint re-estimation rewrites depthmapbig.pgm; measure the first estimate with "
                   "--initial and the output root of an --outer 0 run on the same inputs";
  } else {
    initial.depth = depth_file;
  }
  measure(initial);
  // A root of the quality mode alone has no exact first depth map to report.
  bool exact_sets = false;
  for (const ResultSet& s : run.sets) exact_sets = exact_sets || !s.quality;
  // Dropped only when every set is of the quality mode and RUNDIR's map is missing; with no sets
  // at all the row stays.
  if (exact_sets || initial.depth_state != FileState::missing || run.sets.empty()) rows.push_back(initial);
  for (const ResultSet& s : run.sets) {
    const std::string rel = s.dir.substr(run.root.size());
    // The quality set's own first depth map gets an extra initial row.
    if (s.quality) {  // the quality mode keeps its first depth map
      QualityRow row;
      row.stage = "initial";
      row.set = s.label;
      row.depth = rel + paths::depth_map_name;
      measure(row);
      rows.push_back(row);
    }
    // A set with no iterations gets one unmeasured sr00 row marked missing.
    if (s.iterations.empty()) {
      QualityRow none;
      none.stage = "sr";
      none.set = s.label;
      none.image = rel + paths::result_name(0);
      none.image_state = FileState::missing;
      rows.push_back(none);
      continue;
    }
    for (int it : s.iterations) {
      QualityRow row;
      row.stage = strformat("sr%02d", it);
      row.set = s.label;
      row.iteration = it;
      row.image = rel + paths::result_name(it);
      // Only joint sets have a depth map per iteration; plain rows keep depth empty.
      if (s.joint) row.depth = rel + paths::depth_name(it);
      measure(row);
      rows.push_back(row);
    }
  }
  return rows;
}

