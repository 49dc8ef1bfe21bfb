// Fuzz target for the geometry file reader: arbitrary bytes as a geometry file. Any refusal
// must be a RunError; a crash, a hang or another exception is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/errors.h"
#include "geometry/geometry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = "/tmp/plenosr-fuzz-geometry-" + std::to_string(::getpid()) + ".json";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    const Geometry g = read_geometry_file(path);
    // An accepted grid is one the rest of the program can use.
    if (!grid_problem(g).empty()) __builtin_trap();
  } catch (const RunError&) {
  }
  return 0;
}
