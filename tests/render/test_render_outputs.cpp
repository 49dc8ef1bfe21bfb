// The renderer's other outputs: point clouds (binary and text, pixels and metres), epipolar
// images (a point's trace slopes by its disparity; the views' EPI and the rendered one
// agree), the shift-and-sum of the views, parallax paths, finding a run's final result,
// reading inputs, and results written whole or not at all.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "core/errors.h"
#include "io/image_encoding.h"
#include "render/epi.h"
#include "render/light_field_files.h"
#include "render/parallax_path.h"
#include "render/point_cloud.h"
#include "render/result_files.h"
#include "render/run_result.h"
#include "render/shift_sum.h"
#include "render_measures.h"
#include "render_scenes.h"

namespace {

struct Vertex {
  float x, y, z;
  int r, g, b;
};

// Parses a PLY file of float x, y, z and uchar red, green, blue, binary or text.
std::vector<Vertex> parse_ply(const std::vector<unsigned char>& bytes, std::string* header = nullptr) {
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("end_header\n") + std::strlen("end_header\n");
  if (header) *header = text.substr(0, end);
  const size_t count = std::stoul(text.substr(text.find("element vertex ") + 15));
  std::vector<Vertex> v(count);
  if (text.find("format ascii") != std::string::npos) {
    std::istringstream in(text.substr(end));
    for (Vertex& p : v) in >> p.x >> p.y >> p.z >> p.r >> p.g >> p.b;
    return v;
  }
  const unsigned char* at = bytes.data() + end;
  for (Vertex& p : v) {
    std::memcpy(&p.x, at, 4);
    std::memcpy(&p.y, at + 4, 4);
    std::memcpy(&p.z, at + 8, 4);
    p.r = at[12];
    p.g = at[13];
    p.b = at[14];
    at += 15;
  }
  EXPECT_EQ(static_cast<size_t>(at - bytes.data()), bytes.size());
  return v;
}

std::string temp_file(const std::string& dir, const std::string& name, const std::vector<unsigned char>& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The whole-pixel shift that best lines the EPI's first viewpoint's line up with its last
// one's (by the least squared difference over the middle of the line).
int trace_shift(const cv::Mat& epi, EpiLine kind) {
  const cv::Mat first = kind == EpiLine::row ? epi.row(0) : epi.col(0).t();
  const cv::Mat last = kind == EpiLine::row ? epi.row(view_grid - 1) : epi.col(view_grid - 1).t();
  const int n = first.cols, reach = 20;
  int best = 0;
  double best_cost = 1e300;
  for (int s = -reach; s <= reach; ++s) {
    double cost = 0;
    for (int i = 2 * reach; i < n - 2 * reach; ++i) {
      const cv::Vec3f e = first.at<cv::Vec3f>(0, i) - last.at<cv::Vec3f>(0, i - s);
      cost += e.dot(e);
    }
    if (cost < best_cost) best_cost = cost, best = s;
  }
  return best;
}

}  // namespace

TEST(PointCloud, EveryPixelInPixelsAndDisparityBinaryAndText) {
  cv::Mat image(2, 3, CV_32FC3), disparity(2, 3, CV_32F);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      image.at<cv::Vec3f>(y, x) = cv::Vec3f(10.f * x, 20.f * y + 0.4f, 300.f);  // BGR, red saturates
      disparity.at<float>(y, x) = 0.5f * x - 1.25f * y;
    }
  CloudParams p;
  const std::vector<Vertex> binary = parse_ply(encode_point_cloud(image, disparity, p).bytes);
  p.ascii = true;
  const std::vector<Vertex> text = parse_ply(encode_point_cloud(image, disparity, p).bytes);
  ASSERT_EQ(binary.size(), 6u);
  ASSERT_EQ(text.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const int y = i / 3, x = i % 3;
    EXPECT_EQ(binary[i].x, x);
    EXPECT_EQ(binary[i].y, y);
    EXPECT_EQ(binary[i].z, disparity.at<float>(y, x));
    EXPECT_EQ(binary[i].b, 10 * x);
    EXPECT_EQ(binary[i].g, 20 * y);
    EXPECT_EQ(binary[i].r, 255);
    EXPECT_EQ(std::memcmp(&binary[i].x, &text[i].x, 12), 0) << "text reads back as the same floats";
    EXPECT_EQ(binary[i].r, text[i].r);
  }
}

TEST(PointCloud, MetresFromBaselineAndFocalLength) {
  cv::Mat image(3, 5, CV_32FC3, cv::Scalar::all(100)), disparity(3, 5, CV_32F, cv::Scalar(2.0));
  disparity.at<float>(0, 0) = 0;     // at infinity: left out
  disparity.at<float>(0, 1) = -1;    // beyond it: left out
  CloudParams p;
  p.baseline = 0.001;
  p.focal = 2000;
  std::string header;
  const PointCloud cloud = encode_point_cloud(image, disparity, p);
  EXPECT_EQ(cloud.left_out, 2u);
  const std::vector<Vertex> v = parse_ply(cloud.bytes, &header);
  ASSERT_EQ(v.size(), 13u);
  EXPECT_NE(header.find("metres"), std::string::npos);
  // Z = f B / d = 2000 * 0.001 / 2 = 1 m; the pixel (2, 4) lies 2 columns right of and 1 row
  // below the centre (2, 1): X = 2 * Z / f, Y = 1 * Z / f.
  EXPECT_FLOAT_EQ(v.back().z, 1.0f);
  EXPECT_FLOAT_EQ(v.back().x, 2.0f / 2000);
  EXPECT_FLOAT_EQ(v.back().y, 1.0f / 2000);
  // Focused at 2 m, disparity 0 lies at 2 m and disparity 2 nearer: Z = f B / (d + f B / Z0).
  p.focus_distance = 2;
  const std::vector<Vertex> focused = parse_ply(encode_point_cloud(image, disparity, p).bytes);
  ASSERT_EQ(focused.size(), 14u);  // disparity -1 now lies at infinity
  EXPECT_FLOAT_EQ(focused[0].z, 2.0f);
  EXPECT_FLOAT_EQ(focused.back().z, 2.0f / 3.0f);
}

TEST(Epi, TracesSlopeByDisparityAndTheViewsAgree) {
  // A one-pixel column of red on black at disparity d: in the row EPI, viewpoint k of the
  // centre row sees it at x0 + d (4 - k).
  const Geometry g = small_geometry(30, 30);
  const int x0 = 60;
  for (const double d : {1.0, -2.0}) {
    cv::Mat image(g.high_y, g.high_x, CV_32FC3, cv::Scalar::all(0)), depth(image.size(), CV_32F, cv::Scalar(d));
    image.col(x0).setTo(cv::Scalar(0, 0, 255));
    const cv::Mat epi = epi_from_reconstruction(image, depth, EpiLine::row, 50, g, WarpParams());
    ASSERT_EQ(epi.size(), cv::Size(g.high_x, view_grid));
    for (int k = 0; k < view_grid; ++k) {
      cv::Point at;
      cv::minMaxLoc(epi.row(k).reshape(1, epi.cols).col(2), nullptr, nullptr, nullptr, &at);
      EXPECT_EQ(at.y, x0 + static_cast<int>(d * (4 - k))) << d << " " << k;
    }
  }
  // In the EPIs of a textured plane's views and of its truth, the outermost viewpoints of
  // the line see the texture moved against each other by 8 times its disparity.
  for (const double d : {1.5, -1.0}) {
    Geometry g2 = small_geometry(60, 40);
    const TruthScene t = render_truth_scene(disc_scene(g2, d, d), g2);
    for (EpiLine kind : {EpiLine::row, EpiLine::column}) {
      std::vector<cv::Mat> colour;
      for (int i : epi_views(kind)) colour.push_back(t.colour_views[i]);
      const cv::Mat views = epi_from_views(colour, kind, 70, g2);
      const cv::Mat rendered = epi_from_reconstruction(t.colour, t.disparity, kind, 70, g2, WarpParams());
      ASSERT_EQ(views.size(), rendered.size());
      const double expected = (kind == EpiLine::row ? disparity_cols(d, 8) : disparity_rows(d, 8, g2));
      std::printf("d %.2f %s: views %d rendered %d expected %.2f\n", d, kind == EpiLine::row ? "row" : "col", trace_shift(views, kind), trace_shift(rendered, kind), expected);
      EXPECT_NEAR(trace_shift(views, kind), expected, 1.0) << d;
      EXPECT_NEAR(trace_shift(rendered, kind), expected, 1.0) << d;
      const cv::Mat both = epi_side_by_side(views, rendered, kind, EpiParams());
      EXPECT_EQ(kind == EpiLine::row ? both.rows : both.cols, 2 * view_grid * EpiParams().row_height + EpiParams().gap);
    }
  }
}

TEST(ShiftAndSum, TheViewsLineUpAtThePlanesDisparity) {
  // One textured plane at disparity 1: the views summed with the shift of disparity 1 give
  // the plane as the centre view sees it; summed with any other shift, a blur.
  Geometry g = small_geometry(40, 40);
  const TruthScene t = render_truth_scene(disc_scene(g, 1.0, 1.0), g);
  cv::Mat truth(g.low_y, g.low_x, CV_32FC3);
  for (int k = 0; k < g.low_y; ++k)
    for (int n = 0; n < g.low_x; ++n) truth.at<cv::Vec3f>(k, n) = box_mean(t.colour, k, n, g);
  cv::Mat inner = cv::Mat::zeros(truth.size(), CV_8U);
  inner(cv::Rect(8, 4, g.low_x - 16, g.low_y - 8)).setTo(255);
  const double focused = masked_psnr(shift_and_sum(t.views.data(), t.masks.data(), 1.0, -1, g), truth, inner);
  EXPECT_GT(focused, 33.0);
  for (const double wrong : {0.0, 2.0})
    EXPECT_LT(masked_psnr(shift_and_sum(t.views.data(), t.masks.data(), wrong, -1, g), truth, inner), focused - 8) << wrong;
  EXPECT_TRUE(view_in_aperture(center_view, 0));
  EXPECT_FALSE(view_in_aperture(0, 5.6));
  EXPECT_TRUE(view_in_aperture(0, 5.7));
}

TEST(ParallaxPath, CircleLoopsAndPolylineIsEvenlySpaced) {
  const std::vector<Viewpoint> circle = circle_path(3, 8);
  ASSERT_EQ(circle.size(), 8u);
  EXPECT_DOUBLE_EQ(circle[0].row, 4);
  EXPECT_DOUBLE_EQ(circle[0].col, 7);
  EXPECT_NEAR(circle[2].row, 1, 1e-12);  // a quarter turn: up on the image
  for (const Viewpoint& p : circle) EXPECT_NEAR(std::hypot(p.row - 4, p.col - 4), 3, 1e-12);
  const std::vector<Viewpoint> line = polyline_path({{4, 0}, {4, 8}, {0, 8}}, 7);
  ASSERT_EQ(line.size(), 7u);
  EXPECT_DOUBLE_EQ(line.front().col, 0);
  EXPECT_DOUBLE_EQ(line.back().row, 0);
  for (size_t i = 1; i < line.size(); ++i)
    EXPECT_NEAR(std::hypot(line[i].row - line[i - 1].row, line[i].col - line[i - 1].col), 2, 1e-9) << i;
}

TEST(RunResult, FindsTheFinalImageAndItsFloatMap) {
  const std::string root = make_temp_dir("run-result");
  auto touch = [&](const std::string& rel) {
    run_command("mkdir -p \"$(dirname '" + root + "/" + rel + "')\" && touch '" + root + "/" + rel + "'");
  };
  auto fails_with = [&](ResultMode mode, const std::string& words) {
    try {
      find_run_result(root, mode);
    } catch (const RunError& e) {
      EXPECT_EQ(e.status(), exit_input);
      EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
      return;
    }
    ADD_FAILURE() << "accepted: " << words;
  };
  fails_with(ResultMode::any, "found none");
  // An exact joint run without --float-depth: refused, naming the option.
  for (const char* f : {"sr00.ppm", "sr01.ppm", "depth/depth00.pgm", "depth/depth01.pgm"})
    touch(std::string("bigSR/view081/L1/3.0/joint/") + f);
  fails_with(ResultMode::any, "--float-depth");
  touch("bigSR/view081/L1/3.0/joint/depth/depth01.pfm");
  RunResult r = find_run_result(root, ResultMode::any);
  EXPECT_EQ(r.image, root + "/bigSR/view081/L1/3.0/joint/sr01.ppm");
  EXPECT_EQ(r.depth, root + "/bigSR/view081/L1/3.0/joint/depth/depth01.pfm");
  EXPECT_FALSE(r.both_modes);
  // A quality run beside it is taken unless the exact one is asked for.
  for (const char* f : {"sr00.ppm", "sr03.ppm", "depth/depth03.pfm"}) touch(std::string("bigSR/view081/quality/") + f);
  r = find_run_result(root, ResultMode::any);
  EXPECT_EQ(r.image, root + "/bigSR/view081/quality/sr03.ppm");
  EXPECT_TRUE(r.both_modes);
  EXPECT_EQ(find_run_result(root, ResultMode::exact).label, "L1/3.0/joint/sr01");
  // A second exact result set makes the choice ambiguous.
  touch("bigSR/view081/L1/5.0/sr02.ppm");
  touch("bigSR/view081/depthmapbig.pfm");
  fails_with(ResultMode::exact, "several");
  run_command("rm -rf '" + root + "/bigSR/view081/L1/3.0'");
  EXPECT_EQ(find_run_result(root, ResultMode::exact).depth, root + "/bigSR/view081/depthmapbig.pfm");
  run_command("rm -rf '" + root + "'");
}

TEST(RenderInputs, RefusalsNameTheFileAndTheProblem) {
  const std::string dir = make_temp_dir("render-inputs");
  cv::Mat depth(4, 6, CV_32F, cv::Scalar(0.5)), eight(4, 6, CV_8U, cv::Scalar(7));
  depth.at<float>(2, 3) = std::nanf("");
  const std::string nan_path = temp_file(dir, "nan.pfm", encode_pfm(depth));
  depth.at<float>(2, 3) = 1;
  const std::string good = temp_file(dir, "good.pfm", encode_pfm(depth));
  cv::imwrite(dir + "/eight.png", eight);
  cv::imwrite(dir + "/colour16.png", cv::Mat(4, 5, CV_16UC3, cv::Scalar(65535, 0, 257)));
  struct Case {
    std::function<void()> read;
    std::string words;
  } cases[] = {
      {[&] { read_disparity_map(nan_path); }, "found 1 value(s) that are not (the first at row 2, column 3)"},
      {[&] { read_disparity_map(dir + "/eight.png"); }, "--float-depth"},
      {[&] { read_disparity_map(dir + "/none.pfm"); }, "none.pfm: expected a float disparity map, found no such file"},
      {[&] { read_colour_image(dir); }, "found a directory"},
      {[&] { read_colour_image(temp_file(dir, "junk.png", {'x', 'y'})); }, "cannot decode"},
      {[&] { check_same_grid(read_colour_image(dir + "/colour16.png"), "c.png", depth, "d.pfm"); },
       "d.pfm: expected the size of the image c.png (5 x 4), found 6 x 4"},
  };
  for (const Case& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "accepted: " << c.words;
    } catch (const RunError& e) {
      EXPECT_EQ(e.status(), exit_input);
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(read_colour_image(dir + "/colour16.png").at<cv::Vec3f>(0, 0), cv::Vec3f(255, 0, 1));
  EXPECT_EQ(read_disparity_map(good).at<float>(2, 3), 1.0f);
  run_command("rm -rf '" + dir + "'");
}

TEST(ResultFiles, AllFilesOrNone) {
  const std::string dir = make_temp_dir("result-files");
  const std::vector<unsigned char> old{'o', 'l', 'd'}, fresh{'n', 'e', 'w'};
  temp_file(dir, "a.txt", old);
  {
    ResultFiles files;
    files.add(dir + "/a.txt", fresh);
    files.add(dir + "/b.txt", fresh);
    // Not committed (a later file failed, or the run stopped): nothing changes.
  }
  EXPECT_EQ(read_text_file(dir + "/a.txt"), "old");
  std::string listing;
  run_command("ls -A '" + dir + "'", &listing);
  EXPECT_EQ(listing, "a.txt\n");
  {
    ResultFiles files;
    files.add(dir + "/a.txt", fresh);
    files.add(dir + "/b.txt", fresh);
    files.commit();
  }
  EXPECT_EQ(read_text_file(dir + "/a.txt"), "new");
  EXPECT_EQ(read_text_file(dir + "/b.txt"), "new");
  try {
    ResultFiles::prepare_directory(dir + "/a.txt/sub", true);
    ADD_FAILURE() << "a file taken for a directory";
  } catch (const RunError& e) {
    EXPECT_EQ(e.status(), exit_output);
  }
  run_command("rm -rf '" + dir + "'");
}
