// The run record: built as JSON while the program runs, written whole at its end.
#include "provenance/run_record.h"

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/textformat.h"
#include "provenance/file_hash.h"

// to_time_t drops the fraction of a second, so the milliseconds come from the epoch count modulo
// 1000, printed with %03ld so that 7 ms appears as ".007Z".
std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const long ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  return strformat("%s.%03ldZ", text, ms);
}

// ordered_json keeps insertion order, so program, version, start, options and inputs lead the
// dumped file; options and inputs start empty so both keys exist even if nothing is added.
RunRecord::RunRecord(const std::string& program) {
  record_["program"] = program;
  record_["version"] = PLENOSR_VERSION;
  record_["start"] = utc_now();
  record_["options"] = nlohmann::ordered_json::object();
  record_["inputs"] = nlohmann::ordered_json::array();
}

// Replaces the whole options object; a name given twice keeps its first position and its last
// value.
void RunRecord::set_options(const std::vector<std::pair<std::string, std::string>>& options) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  for (const auto& [name, value] : options) o[name] = value;
  record_["options"] = o;
}

void RunRecord::set_geometry(const Geometry& g, const std::string& file) {
  nlohmann::ordered_json j;
  std::error_code ec;
  // The error_code overload of absolute does not throw; on failure the path is recorded as given.
  // An empty file name yields null for both file and sha256.
  const std::string absolute = std::filesystem::absolute(file, ec).lexically_normal().string();
  j["file"] = file.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(ec ? file : absolute);
  j["sha256"] = file.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(geometry_file_hash(file));
  j["pitch_x"] = g.pitch_x;
  j["pitch_y"] = g.pitch_y;
  j["rotation"] = g.theta;
  j["origin_x"] = g.origin_x;
  j["origin_y"] = g.origin_y;
  j["sensor_width"] = g.sensor_cols;
  j["sensor_height"] = g.sensor_rows;
  j["lenslet_rows"] = g.lens_rows;
  j["lenslets_per_row"] = g.lens_cols;
  j["output_width"] = g.high_x;
  j["output_height"] = g.high_y;
  record_["geometry"] = j;
}

void RunRecord::add_input(const std::string& role, const std::string& path) {
  const FileDigest d = file_digest(path);
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
  record_["inputs"].push_back(
      {{"role", role}, {"path", ec ? path : absolute}, {"bytes", d.bytes}, {"sha256", d.sha256}});
}

// Unlike set_options this keeps what is there: an existing name is overwritten in place, a new one
// is appended.
void RunRecord::add_options(const std::vector<std::pair<std::string, std::string>>& options) {
  for (const auto& [name, value] : options) record_["options"][name] = value;
}

// Creates the files array on first use; the search is linear, so a repeated path keeps its first
// position but takes the new size.
void RunRecord::add_file(const std::string& relative, long long bytes) {
  nlohmann::ordered_json& list = record_["files"];
  if (!list.is_array()) list = nlohmann::ordered_json::array();
  for (auto& f : list)
    if (f["path"] == relative) {
      f["bytes"] = bytes;
      return;
    }
  list.push_back({{"path", relative}, {"bytes", bytes}});
}

void RunRecord::add_written(const std::string& base_dir, const std::vector<std::string>& files) {
  std::set<std::string> seen;
  for (const std::string& f : files) {
    // Strips base_dir if f starts with it, then every leading "/" or "./"; e.g. base "out" and
    // "out/./a.png" go "/./a.png", "./a.png", "a.png".
    std::string relative = f.compare(0, base_dir.size(), base_dir) == 0 ? f.substr(base_dir.size()) : f;
    while (relative.compare(0, 2, "./") == 0 || relative.compare(0, 1, "/") == 0)
      relative.erase(0, relative[0] == '/' ? 1 : 2);
    // Skips duplicates within one call; add_file handles a path repeated across calls.
    if (!seen.insert(relative).second) continue;
    struct stat st {};
    // A file that stat cannot read is listed with size -1.
    add_file(relative, ::stat(f.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1);
  }
}

void RunRecord::finish(int exit_status, int threads) {
  record_["end"] = utc_now();
  record_["threads"] = threads;
  record_["exit_status"] = exit_status;
  // Makes sure files is present, as an empty array, when nothing was written.
  if (!record_.contains("files")) record_["files"] = nlohmann::ordered_json::array();
}

std::vector<unsigned char> RunRecord::bytes() const {
  const std::string text = record_.dump(2) + "\n";
  return std::vector<unsigned char>(text.begin(), text.end());
}

bool read_run_record(const std::string& path, nlohmann::ordered_json& record) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  // With no callback and exceptions off, bad JSON parses to a discarded value, which is not an
  // object, so the function returns false instead of throwing.
  record = nlohmann::ordered_json::parse(ss.str(), nullptr, false);
  return record.is_object() && record.contains("program") && record.contains("options");
}

std::string geometry_file_hash(const std::string& file) { return file.empty() ? "" : file_digest(file).sha256; }
