// The final result of a finished plenosr run, found below its output root: the last outer
// iteration's image and the float disparity map estimated from it.
//   quality mode: bigSR/view081/quality/srNN.ppm and quality/depth/depthNN.pfm
//   exact mode, joint: bigSR/view081/L1/<mu>/joint/srNN.ppm and joint/depth/depthNN.pfm
//   exact mode, --no-joint: bigSR/view081/L1/<mu>/srNN.ppm and bigSR/view081/depthmapbig.pfm
// The float maps exist only when the run had --float-depth; a run without them is refused
// (the 8-bit pictures hold the disparity only to the searched range's 256 levels, and that
// range is not recorded beside them).
#pragma once

#include <string>

enum class ResultMode { any, exact, quality };

struct RunResult {
  std::string image;  // full path of the final image
  std::string depth;  // full path of its float disparity map
  std::string label;  // "quality/sr03", "L1/3.0/joint/sr14", ...
  bool both_modes = false;  // the root holds results of both modes (mode any took quality)
};

// Throws RunError(exit_input) naming the root or the missing file: no result below the root,
// several exact-mode result sets (different mu), or no float disparity map.
RunResult find_run_result(const std::string& root, ResultMode mode);
