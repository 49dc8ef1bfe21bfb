// The camera unit's optics and sensor as plenosr-synth's command line sets them. Each mode
// has its own defaults (--white a sharp 8-bit exposure, --sensor a 10-bit camera, and
// --ideal-sensor every effect off), so only the settings given are laid over them.
#pragma once

#include <functional>
#include <string>

#include "core/param_table.h"
#include "synth/sensor.h"

// "B,G,R" of three responses, numbers as they read back.
std::string response_text(const cv::Vec3d& r);

struct UnitSettings {
  double aperture = Optics().aperture;
  double shading = Optics().shading;
  double cats_eye = Optics().cats_eye;
  double corner_level = Optics().corner_level;
  double blur = Optics().blur;
  std::string response = response_text(Optics().response);  // B,G,R
  int bits = SensorOptions().bits;
  double black = SensorOptions().black;
  double gain = SensorOptions().gain;
  double read_noise = SensorOptions().read_noise;
  double full_well = SensorOptions().full_well;
  double stuck = SensorOptions().stuck;
  double level = SensorOptions().level;
  double white_level = SensorOptions().white_level;
  bool shot_noise = false;     // --shot-noise: switch it on over --ideal-sensor
  bool no_shot_noise = false;  // --no-shot-noise: electrons at their mean
};

// The rows; help shows --sensor's defaults.
const ParamTable<UnitSettings>& unit_option_table();

// Whether an option, by its long name, was given.
using GivenFn = std::function<bool(const std::string&)>;

// Lays the given settings over `o` / `s` (the optics, bits and black level apply to --white's
// options as well; the rest only to the sensor).
void apply_given(const GivenFn& given, const UnitSettings& v, Optics& o);
void apply_given(const GivenFn& given, const UnitSettings& v, SensorOptions& s);

// The first given option that only --sensor takes, or "".
std::string given_sensor_only(const GivenFn& given);
