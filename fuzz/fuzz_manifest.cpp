// Fuzz target for the batch manifest reader: arbitrary bytes as a manifest beside two small
// input files it may name (a.tiff, b.tiff). Any refusal must be a RunError; a crash or
// another exception is a finding, and so is an accepted name that is unsafe as a directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "batch/manifest.h"
#include "core/errors.h"

namespace {

const std::string& scratch() {
  static const std::string dir = [] {
    const std::string d = "/tmp/plenosr-fuzz-manifest-" + std::to_string(::getpid());
    ::mkdir(d.c_str(), 0755);
    for (const char* name : {"/a.tiff", "/b.tiff"}) {
      FILE* f = std::fopen((d + name).c_str(), "wb");
      if (f != nullptr) std::fclose(f);
    }
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = scratch() + "/m.csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  try {
    for (const ManifestEntry& e : read_manifest(path).exposures)
      if (!unsafe_name_reason(e.name).empty()) __builtin_trap();
  } catch (const RunError&) {
  }
  return 0;
}
