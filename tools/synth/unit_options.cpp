// The unit's settings: their table and how the given ones are laid over a mode's defaults.
#include "synth/unit_options.h"

#include <sstream>
#include <vector>

namespace {

using U = UnitSettings;
// The help heading that every row of this table goes under, either through number() or through an
// explicit .in(group).
const char* const group = "Camera unit (--white, --sensor; defaults shown are --sensor's)";

// Wraps number_row so that each numeric row lands in the unit's group without repeating
// .in(group).
ParamRow<U> number(double U::*field, const char* names, double lo, double hi, const char* help) {
  return number_row(field, names, lo, hi, help).in(group);
}

// The three responses of "B,G,R", or false.
bool read_response(const std::string& text, cv::Vec3d& r) {
  // Splits on commas. Each item must read as a number from 0.01 to 10, and there must be exactly
  // three items: "1,0.8,1.2" passes, "1,2" fails on the count, and "1,0,1" fails on the range. r
  // is assigned only on success, so a failure leaves it as it was.
  std::vector<double> v;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    double x = 0;
    if (!param_text::read_number(item, x) || x < 0.01 || x > 10) return false;
    v.push_back(x);
  }
  if (v.size() != 3) return false;
  r = cv::Vec3d(v[0], v[1], v[2]);
  return true;
}

// The options that only --sensor uses; given_sensor_only checks them in this order.
const std::vector<std::string>& sensor_only() {
  static const std::vector<std::string> names = {"--gain", "--read-noise", "--full-well", "--stuck",
                                                 "--level", "--white-level", "--shot-noise", "--no-shot-noise"};
  return names;
}

}  // namespace

// Produces the same comma form that read_response parses, so UnitSettings' default text passes the
// table's check.
std::string response_text(const cv::Vec3d& r) {
  return param_text::number(r[0]) + "," + param_text::number(r[1]) + "," + param_text::number(r[2]);
}

// Built once as a static. Because --response is stored as text, the check below is the only place
// where it is parsed and rejected.
const ParamTable<UnitSettings>& unit_option_table() {
  static const ParamTable<UnitSettings> table = {
      {
          number(&U::aperture, "--aperture", 0.3, 1.0, "micro-image diameter, share of the lenslet spacing"),
          number(&U::shading, "--shading", 0.0, 0.9, "light lost at a micro-image's rim, share of its centre's"),
          number(&U::cats_eye, "--cats-eye", 0.0, 0.8,
                 "share of a corner micro-image's diameter clipped by the second aperture"),
          number(&U::corner_level, "--corner-level", 0.05, 1.0,
                 "natural vignetting: corner light, share of the centre's"),
          number(&U::blur, "--blur", 0.0, 5.0, "standard deviation of the lenslets' blur, raw pixels (--white: 0)"),
          text_row(&U::response, "--response", "B,G,R", "colour-filter responses of blue, green and red")
              .in(group),
          whole_row(&U::bits, "--bits", 8, 16, "bits per sample: --sensor 10 to 16; --white 8 to 16 (default 8)")
              .in(group),
          number(&U::black, "--black", 0.0, 4096.0, "black level, counts (--white: 0)"),
          number(&U::gain, "--gain", 0.01, 1000.0, "--sensor: electrons per count"),
          number(&U::read_noise, "--read-noise", 0.0, 1000.0, "--sensor: read noise, electrons"),
          number(&U::full_well, "--full-well", 0.0, 1e7, "--sensor: electrons a pixel holds at most (0: no limit)"),
          number(&U::stuck, "--stuck", 0.0, 0.1, "--sensor: share of stuck pixels, half hot, half dead"),
          number(&U::level, "--level", 0.001, 1e7,
                 "--sensor: electrons of scene radiance 255 at the central micro-image's centre, response 1"),
          number(&U::white_level, "--white-level", 0.001, 1e7,
                 "--sensor: electrons of the white at the central micro-image's centre, response 1"),
          flag_row(&U::shot_noise, "--shot-noise", "--sensor: electrons as Poisson draws (on unless --ideal-sensor)")
              .in(group),
          flag_row(&U::no_shot_noise, "--no-shot-noise", "--sensor: electrons at their mean").in(group),
      },
      [](const UnitSettings& v) {
        cv::Vec3d r;
        // A bad response is refused here, at parse time, which lets apply_given later ignore
        // read_response's result.
        if (!read_response(v.response, r))
          param_text::refuse("--response", "three numbers B,G,R from 0.01 to 10", v.response);
        // Both flags together are refused; with neither given, the mode's default stands.
        if (v.shot_noise && v.no_shot_noise)
          param_text::refuse("--shot-noise", "either --shot-noise or --no-shot-noise", "both");
      }};
  return table;
}

// Only options reported as given are copied, and every other field of o keeps the mode's default.
// For example, --blur 1 over --ideal-sensor's optics replaces the blur alone.
void apply_given(const GivenFn& given, const UnitSettings& v, Optics& o) {
  if (given("--aperture")) o.aperture = v.aperture;
  if (given("--shading")) o.shading = v.shading;
  if (given("--cats-eye")) o.cats_eye = v.cats_eye;
  if (given("--corner-level")) o.corner_level = v.corner_level;
  if (given("--blur")) o.blur = v.blur;
  // The text was already checked by the table, so the success result is not needed here.
  if (given("--response")) read_response(v.response, o.response);
}

void apply_given(const GivenFn& given, const UnitSettings& v, SensorOptions& s) {
  // The optics go through the other overload, so --white and --sensor lay them over their defaults
  // the same way.
  apply_given(given, v, s.optics);
  if (given("--bits")) s.bits = v.bits;
  if (given("--black")) s.black = v.black;
  if (given("--gain")) s.gain = v.gain;
  if (given("--read-noise")) s.read_noise = v.read_noise;
  if (given("--full-well")) s.full_well = v.full_well;
  if (given("--stuck")) s.stuck = v.stuck;
  if (given("--level")) s.level = v.level;
  if (given("--white-level")) s.white_level = v.white_level;
  // If neither flag is given, the mode's shot-noise default is kept; the table refuses the case
  // where both are given.
  if (given("--shot-noise")) s.shot_noise = true;
  if (given("--no-shot-noise")) s.shot_noise = false;
}

// Scans sensor_only's names in order and returns the first one given, so when several are given,
// only that first one is reported.
std::string given_sensor_only(const GivenFn& given) {
  for (const std::string& name : sensor_only())
    if (given(name)) return name;
  return "";
}
