// How a result was made: the record every program writes beside its results as run.json
// (program and version, the full effective options, the geometry with its file's hash, the
// inputs' sizes and hashes, start and end time, threads, exit status, the files written).
// Readers (plenosr-eval, plenosr-batch) take what they need from it instead of guessing.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "geometry/geometry.h"

inline constexpr const char* run_record_name = "run.json";

class RunRecord {
 public:
  // Starts the record: program name, version and the start time.
  explicit RunRecord(const std::string& program);

  // Every option with its effective value, as text, in the program's help order.
  void set_options(const std::vector<std::pair<std::string, std::string>>& options);
  // The grid used; file empty for the built-in one (its hash is then of no file).
  void set_geometry(const Geometry& g, const std::string& file);
  // An input file (role e.g. "rgb", "raw", "white"): its path, size and SHA-256.
  void add_input(const std::string& role, const std::string& path);
  // Adds options (name, value) after those already set.
  void add_options(const std::vector<std::pair<std::string, std::string>>& options);
  // A file of the result, relative to the directory the record is written in; a file given
  // twice is listed once, with its last size.
  void add_file(const std::string& relative, long long bytes);
  // Each file written (full paths below base_dir) with its size on disk now.
  void add_written(const std::string& base_dir, const std::vector<std::string>& files);
  // Ends the record: end time, threads and exit status.
  void finish(int exit_status, int threads);

  const nlohmann::ordered_json& json() const { return record_; }
  std::vector<unsigned char> bytes() const;

 private:
  nlohmann::ordered_json record_;
};

// The current time as ISO 8601 UTC with milliseconds ("2026-12-13T14:05:09.123Z").
std::string utc_now();

// Reads a record; returns false if the file is missing or not a record.
bool read_run_record(const std::string& path, nlohmann::ordered_json& record);
// The hash the record gives a geometry file ("" for the built-in grid).
std::string geometry_file_hash(const std::string& file);
