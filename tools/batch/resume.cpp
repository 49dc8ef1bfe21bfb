// Resuming a batch: markers with option text and input hashes, checked against the inputs
// and against the run's own record.
#include "batch/resume.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "app/cli.h"
#include "provenance/file_hash.h"
#include "provenance/run_record.h"

namespace {

using Json = nlohmann::ordered_json;

// A missing or unreadable file gives a null Json, and text that is not JSON gives a discarded
// value because parse runs without exceptions; callers test is_object(), so both count as no
// marker.
Json read_json(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Json();
  std::stringstream ss;
  ss << in.rdbuf();
  return Json::parse(ss.str(), nullptr, false);
}

// Size, modification time and hash of a file; the hash is taken from `before` when size and
// time are unchanged, so a rerun reads no unchanged input again.
Json stamp(const std::string& path, const Json& before) {
  // An empty path, meaning no geometry file, gives null, which exposure_finished compares as an
  // absent file.
  if (path.empty()) return Json();
  struct stat st {};
  // A file that cannot be stat'ed is recorded with an empty hash and no size or time, so a later
  // stamp finds nothing to reuse.
  if (::stat(path.c_str(), &st) != 0) return Json{{"path", path}, {"sha256", ""}};
  const long long bytes = static_cast<long long>(st.st_size);
  // Nanoseconds since the epoch: 1700000000 s plus 5 ns gives 1700000000000000005.
  const long long mtime = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  // Reuse needs the same size, the same time and a full 64-character hash; otherwise file_digest
  // reads the whole file.
  if (before.is_object() && before.value("bytes", -1LL) == bytes && before.value("mtime_ns", -1LL) == mtime &&
      before.value("sha256", std::string()).size() == 64)
    return Json{{"path", path}, {"bytes", bytes}, {"mtime_ns", mtime}, {"sha256", before["sha256"]}};
  return Json{{"path", path}, {"bytes", bytes}, {"mtime_ns", mtime}, {"sha256", file_digest(path).sha256}};
}

Json stamps(const Json& before, const ManifestEntry& e, const std::string& geometry) {
  const auto old = [&](const char* role) { return before.is_object() && before.contains(role) ? before[role] : Json(); };
  return Json{{"rgb", stamp(e.rgb, old("rgb"))}, {"raw", stamp(e.raw, old("raw"))}, {"geometry", stamp(geometry, old("geometry"))}};
}

std::string hash_of(const Json& s) { return s.is_object() ? s.value("sha256", std::string()) : std::string(); }

// Every file the run's record lists is there with its size, and the run ended well.
bool tree_whole(const std::string& dir) {
  Json record;
  if (!read_run_record(dir + "/" + run_record_name, record)) return false;
  // A missing exit_status reads as -1, so a record without it never counts as ended well.
  if (record.value("exit_status", -1) != 0 || !record.contains("files") || !record["files"].is_array()) return false;
  for (const Json& f : record["files"]) {
    struct stat st {};
    if (!f.is_object() || !f.contains("path") || !f["path"].is_string()) return false;
    const std::string file = dir + "/" + f["path"].get<std::string>();
    // A missing file or a size unlike the record fails; an entry without "bytes" compares against
    // -2, which no size equals.
    if (::stat(file.c_str(), &st) != 0 || static_cast<long long>(st.st_size) != f.value("bytes", -2LL)) return false;
  }
  return true;
}

}  // namespace

std::string output_options_text(const RunOptions& o) {
  std::string text;
  // Input paths are left out because the marker hashes their contents instead; each remaining
  // option gives one "name value" line, in option_values' order.
  for (const OptionValue& v : option_values(o))
    if (v.affects_output && v.name != "--rgb" && v.name != "--raw" && v.name != "--geometry")
      text += v.name + " " + v.value + "\n";
  return text;
}

std::string finished_marker(const BatchState& state, const ManifestEntry& e, const std::string& geometry,
                            const std::string& options) {
  const Json before = read_json(state.done_path(e.name));
  // Passing the previous marker's inputs lets unchanged files keep their hashes; with no readable
  // old marker, every input is hashed.
  const Json inputs = stamps(before.is_object() ? before.value("inputs", Json()) : Json(), e, geometry);
  return Json{{"options", options}, {"inputs", inputs}}.dump(2) + "\n";
}

bool exposure_finished(const BatchState& state, const ManifestEntry& e, const std::string& geometry,
                       const std::string& options) {
  const Json marker = read_json(state.done_path(e.name));
  // The cheap checks run first (options text, then the output tree), and only then the inputs,
  // which may need hashing.
  if (!marker.is_object() || marker.value("options", std::string("\x01")) != options || !marker.contains("inputs"))
    return false;
  if (!tree_whole(state.output_dir(e.name))) return false;
  const Json& before = marker["inputs"];
  const Json now = stamps(before, e, geometry);
  for (const char* role : {"rgb", "raw", "geometry"}) {
    const Json was = before.is_object() && before.contains(role) ? before[role] : Json();
    // A role also counts as changed when a file is present on one side and absent on the other,
    // for example a geometry file named now but not before.
    if (hash_of(was) != hash_of(now[role]) || was.is_null() != now[role].is_null()) return false;
  }
  return true;
}
