// The check that the micro-images sit where the lenslet grid puts them: every correct grid
// passes (dark scenes, vignetted corners, noise, content without micro-images), another
// unit's grid is refused, and the program refuses it before writing anything.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "geometry/geometry_file.h"
#include "synth/render.h"
#include "synth/scene.h"
#include "test_support.h"
#include "views/grid_check.h"

namespace {

// A sensor of 2000 x 1600 pixels with the built-in grid's pitches.
Geometry camera() {
  // derive_sizes runs after the sensor size is set and before low_y and low_x, because those two
  // read the lens_rows and lens_cols it fills in; low_x is twice lens_cols, low_y equals
  // lens_rows.
  Geometry g;
  g.sensor_cols = 2000;
  g.sensor_rows = 1600;
  derive_sizes(g);
  g.low_y = g.lens_rows;
  g.low_x = 2 * g.lens_cols;
  return g;
}

// Renders a draft exposure of the named scene at the sensor's full size with the given noise sigma
// and keeps only its raw mosaic.
cv::Mat rendered_raw(const Geometry& g, const std::string& scene, double noise) {
  RenderOptions o;
  o.raw_size = g.sensor_size();
  o.noise_sigma = noise;
  o.set_draft();
  return render_exposure(make_scene(scene, 3, g), g, o).raw;
}

// Another unit: moved, turned and stretched as units differ from each other.
Geometry other_unit(Geometry g, double dx, double dy, double theta) {
  // theta is replaced rather than added to, so passing g.theta keeps the rotation while dx and dy
  // shift the origin.
  g.origin_x += dx;
  g.origin_y += dy;
  g.theta = theta;
  g.pitch_x *= 1.0004;
  return g;
}

}  // namespace

TEST(GridCheck, AcceptsEveryCorrectGridAndRefusesAnotherUnits) {
  const Geometry g = camera();
  const cv::Mat raw = rendered_raw(g, "layers", 0);
  cv::Mat dark, vignetted(raw.size(), CV_8UC1);
  // Scaling by 0.12 leaves a dim copy of the same micro-images: a count of 200 becomes 24.
  raw.convertTo(dark, CV_8U, 0.12);
  for (int y = 0; y < raw.rows; ++y)
    for (int x = 0; x < raw.cols; ++x) {
      // r2 is the squared distance from the centre over the squared half-diagonal, 0 at the centre
      // and 1 at a corner, so the factor 1 - 0.75 r2 keeps the centre and leaves a quarter at the
      // corners.
      const double r2 = (std::pow(x - raw.cols / 2.0, 2) + std::pow(y - raw.rows / 2.0, 2)) /
                        (std::pow(raw.cols / 2.0, 2) + std::pow(raw.rows / 2.0, 2));
      vignetted.at<uchar>(y, x) = cv::saturate_cast<uchar>(raw.at<uchar>(y, x) * (1 - 0.75 * r2));
    }
  struct Case {
    const char* name;
    cv::Mat raw;
    Geometry grid;
    bool wrong;
  };
  // The first six cases keep the correct grid and must not be called plainly wrong, even random
  // data and flat grey with no micro-images to find; only the last three, on a moved or turned
  // grid, must be.
  const std::vector<Case> cases = {
      {"correct", raw, g, false},
      {"correct, noisy fine scene", rendered_raw(g, "fine", 4), g, false},
      {"correct, dark scene", dark, g, false},
      {"correct, corners at 25 %", vignetted, g, false},
      {"no micro-images (random data)", random_image(g.sensor_size(), CV_8UC1, 4), g, false},
      {"flat grey", cv::Mat(g.sensor_size(), CV_8UC1, cv::Scalar(90)), g, false},
      {"another unit, moved 6 px", raw, other_unit(g, 6, 0, g.theta), true},
      {"another unit, moved and turned", raw, other_unit(g, -4, 5, 0.004), true},
      {"another unit, noisy", rendered_raw(g, "fine", 4), other_unit(g, 5, -5, -0.002), true},
  };
  for (const Case& c : cases) {
    const GridFit fit = check_grid_fit(c.raw, c.grid);
    // The counts are printed for every case, so the margin between accepted and refused grids
    // shows in the test log.
    std::printf("%-40s misplaced %d of %d judged\n", c.name, fit.misplaced, fit.judged);
    EXPECT_EQ(fit.plainly_wrong(), c.wrong) << c.name << ": " << fit.misplaced << " of " << fit.judged;
  }
}

TEST(GridCheck, ProgramRefusesAnotherUnitsGridBeforeWriting) {
  const std::string dir = make_temp_dir("gridcheck");
  const Geometry g = camera();
  RenderOptions o;
  o.raw_size = g.sensor_size();
  o.set_draft();
  const RenderedExposure e = render_exposure(make_scene("layers", 3, g), g, o);
  cv::imwrite(dir + "/rgb.tiff", e.rgb);
  cv::imwrite(dir + "/raw.tiff", e.raw);
  write_geometry_file(dir + "/other.json", other_unit(g, 6, 3, 0.003));
  std::string out, err;
  const std::string run = std::string(PLENOSR_BIN) + " --no-wait -q --outer 0 --rgb " + dir + "/rgb.tiff --raw " + dir +
                          "/raw.tiff --geometry " + dir + "/other.json -o " + dir + "/r";
  // The refusal must come with status 3 and a single stderr line that names the raw file and
  // points to plenosr-calibrate.
  EXPECT_EQ(run_command(run, &out, &err), 3);
  EXPECT_NE(err.find("raw.tiff: the micro-images do not sit where the lenslet grid puts them"), std::string::npos) << err;
  EXPECT_NE(err.find("plenosr-calibrate"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The output root must not exist, which shows the check ran before anything was written; with
  // --no-grid-check the same command then succeeds.
  EXPECT_NE(run_command("test -e " + dir + "/r"), 0);
  EXPECT_EQ(run_command(run + " --no-grid-check", &out, &err), 0) << err;
}
