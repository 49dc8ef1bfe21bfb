// plenosr-synth's table of options.
#include "synth/synth_options.h"

#include <climits>

#include "synth/scene.h"

// Builds the table once, as a function-local static shared by every call. Each row ties a
// command-line name to a SynthOptions field, together with its range or choice list and its help
// text.
const ParamTable<SynthOptions>& synth_option_table() {
  using S = SynthOptions;
  // --seed stops at INT_MAX because the field is an int, even though SensorRun holds the seed as
  // unsigned long long. --whites is limited to 1 to 16 frames.
  static const ParamTable<SynthOptions> table = {
      {
          choice_row(&S::scene, "--scene", scene_names(), "scene to render"),
          whole_row(&S::seed, "--seed", 0, INT_MAX, "seed of the textures and of the noise"),
          number_row(&S::noise, "--noise", 0.0, 255.0, "standard deviation of Gaussian noise, 8-bit units"),
          flag_row(&S::draft, "--draft",
                   "coarser box integration (2 x 2 samples per view pixel, 1 per truth pixel) for quick tests"),
          text_row(&S::geometry_path, "--geometry", "FILE", "lenslet grid of the camera unit (JSON geometry file)")
              .hide_default(),
          flag_row(&S::white, "--white",
                   "render a white exposure instead: OUTDIR/raw/white.tiff and the true grid OUTDIR/gt/geometry.json"),
          flag_row(&S::sensor, "--sensor",
                   "render the exposure as the sensor records it, with white and dark frames (see the README)"),
          whole_row(&S::whites, "--whites", 1, 16, "--sensor: white exposures, each with its own noise"),
          flag_row(&S::no_ideal, "--no-ideal", "--sensor: do not write the idealised inputs (OUTDIR/ideal/)"),
          flag_row(&S::ideal_sensor, "--ideal-sensor",
                   "--sensor: every effect off (ideal optics, no black level, 1 e-/count, no noise); settings given win"),
      },
      [](const SynthOptions& o) {
        // Runs once on the parsed options as a whole. The two modes exclude each other, so giving
        // both is refused with "both" as the value found; giving one of them or neither passes.
        if (o.sensor && o.white) param_text::refuse("--white", "either --white or --sensor", "both");
      }};
  return table;
}
