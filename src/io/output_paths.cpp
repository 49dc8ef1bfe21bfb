// Output names, formatted as the run has always written them.
#include "io/output_paths.h"

#include "geometry/geometry.h"
#include "core/textformat.h"

namespace paths {

// view_count is zero-padded to three digits: 81 views give "bigSR/view081/".
std::string view_dir() { return strformat("bigSR/view%03d/", view_count); }
std::string quality_dir() { return view_dir() + "quality/"; }
std::string bicubic() { return "bicubic.ppm"; }
std::string depth_map() { return "/" + view_dir() + depth_map_name; }
std::string diagnostic(const std::string& name) { return view_dir() + name + ".ppm"; }

std::string sr_root() { return view_dir() + "L1/"; }
// One decimal: mu 3 gives "3.0", so the directory is named by the printed value, not the exact
// one.
std::string mu_name(double mu) { return strformat("%.1lf", mu); }
std::string sr_dir(const std::string& mu_dir, bool joint) {
  return sr_root() + mu_dir + "/" + (joint ? "joint/" : "");
}
std::string sr_dir(double mu, bool joint) { return sr_dir(mu_name(mu), joint); }

// Outer 7 gives "sr07.ppm"; from 100 on the number takes three digits.
std::string result_name(int outer) {
  return result_prefix + strformat("%02d", outer) + result_suffix;
}
std::string depth_name(int outer) {
  return std::string(depth_subdir) + depth_prefix + strformat("%02d", outer) + depth_suffix;
}

std::string view_export_dir() { return "view/"; }
std::string view_export(int view) { return view_export_dir() + strformat("view%03d.ppm", view); }

}  // namespace paths
