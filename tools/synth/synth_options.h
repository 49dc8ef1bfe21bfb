// plenosr-synth's own options: which scene, its seed and noise, the camera unit, and whether
// to render a white exposure instead; the white exposure's options have their own table.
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
};

const ParamTable<SynthOptions>& synth_option_table();
