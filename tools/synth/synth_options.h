// plenosr-synth's own options: which scene, its seed and noise, the camera unit, and whether
// to render a white exposure or the sensor's frames instead; the unit's optics and sensor
// have their own table (synth/unit_options.h).
#pragma once

#include <string>

#include "core/param_table.h"

struct SynthOptions {
  std::string scene = "layers";  // one of scene_names()
  int seed = 1;                  // seed of the textures and of the noise
  double noise = 0;              // standard deviation of Gaussian noise, 8-bit units
  bool draft = false;            // coarser box integration for quick tests
  std::string geometry_path;     // lenslet grid of the camera unit; empty: the built-in one
  bool white = false;            // render a white exposure instead of a scene
  bool sensor = false;           // render the scene as the sensor records it, with white and dark frames
  int whites = 1;                // --sensor: white exposures, each with its own noise
  bool no_ideal = false;         // --sensor: do not write the idealised inputs
  bool ideal_sensor = false;     // --sensor: every effect off; settings given still apply
};

const ParamTable<SynthOptions>& synth_option_table();
