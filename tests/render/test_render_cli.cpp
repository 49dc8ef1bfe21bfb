// plenosr-render as a program: the documented forms with an image and disparity map or a
// run's output root, focal stacks, animations, the views' refocus and EPIs; one line and a
// documented status for every refusal with nothing written; results written whole or not
// at all; the same bytes at every thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>

#include "geometry/geometry_file.h"
#include "io/image_encoding.h"
#include "render_scenes.h"

namespace {

// Each test runs this program as its own process through run_command, so only its exit status, its
// two output streams and the files it leaves are checked.
const std::string program = std::string(PLENOSR_TOOLS_DIR) + "/plenosr-render";

// Wraps a path in single quotes so the shell passes it to the program as one word.
std::string q(const std::string& s) { return "'" + s + "'"; }

// Writes the encoded bytes unchanged; the temporary stream is closed, and the file complete, by
// the end of the statement.
void write_bytes(const std::string& path, const std::vector<uchar>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A small image and disparity map as files, and the same as a quality-mode run's result.
struct Inputs {
  // Members are set up in declaration order, so `dir` exists before the paths below are built from
  // it; each Inputs gets its own directory, removed by the destructor.
  std::string dir = make_temp_dir("render-cli");
  std::string image = dir + "/image.png", depth = dir + "/depth.pfm", root = dir + "/run/result";
  cv::Mat colour;
  Inputs() {
    // The depth map is cut to the image's 64 by 48 pixels, because a disparity map of another size
    // is refused with status 3 (see the refusals test).
    colour = random_image(cv::Size(64, 48), CV_8UC3, 21);
    cv::imwrite(image, colour);
    const Geometry g = small_geometry(13, 15);
    cv::Mat d = realistic_depth(g, 2)(cv::Rect(0, 0, 64, 48)).clone();
    write_bytes(depth, encode_pfm(d));
    // Lays out a run's output root: sr00 holds a different random image, so a render that read it
    // instead of sr01 would fail the centre-view comparison below; depth01 is the disparity that
    // goes with sr01.
    run_command("mkdir -p " + q(root + "/bigSR/view081/quality/depth"));
    cv::imwrite(root + "/bigSR/view081/quality/sr00.ppm", random_image(colour.size(), CV_8UC3, 1));
    cv::imwrite(root + "/bigSR/view081/quality/sr01.ppm", colour);
    write_bytes(root + "/bigSR/view081/quality/depth/depth01.pfm", encode_pfm(d));
  }
  ~Inputs() { run_command("rm -rf " + q(dir)); }
  // Both forms start with a space so that they can be put directly before the action's arguments.
  std::string given() const { return " --image " + q(image) + " --depth " + q(depth); }
  std::string run() const { return " --run " + q(root); }
};

// Returns the program's exit status; stdout and stderr are captured only when a string is given
// for them.
int render(const std::string& args, std::string* out = nullptr, std::string* err = nullptr) {
  return run_command(program + " " + args, out, err);
}

// One name per line, sorted, hidden files included; an empty string means nothing was written to
// the directory.
std::string listing(const std::string& dir) {
  std::string out;
  run_command("ls -A " + q(dir), &out);
  return out;
}

}  // namespace

// Each source form is checked the same way: the view, the refocus and the point cloud all keep the
// image's size, and the cloud has one vertex per pixel (64 × 48 = 3072).
TEST(RenderCommand, DocumentedFormsFromFilesAndFromARun) {
  const Inputs in;
  for (const std::string& from : {in.given(), in.run()}) {
    const std::string out = in.dir + "/out";
    // Emptied on every pass, so the listing shows only the three files written by this source
    // form.
    run_command("rm -rf " + q(out) + " && mkdir " + q(out));
    std::string stdout_text, err;
    ASSERT_EQ(render(from + " --view 0.5 7 -o " + q(out + "/view.png"), &stdout_text, &err), 0) << err;
    EXPECT_EQ(stdout_text, out + "/view.png\n");
    EXPECT_EQ(cv::imread(out + "/view.png").size(), in.colour.size());
    ASSERT_EQ(render(from + " --refocus -0.5 --aperture 2.5 -o " + q(out + "/refocus.png"), nullptr, &err), 0) << err;
    EXPECT_EQ(cv::imread(out + "/refocus.png").size(), in.colour.size());
    ASSERT_EQ(render(from + " --ply " + q(out + "/cloud.ply"), nullptr, &err), 0) << err;
    EXPECT_NE(read_text_file(out + "/cloud.ply").find("element vertex 3072\n"), std::string::npos);
    EXPECT_EQ(listing(out), "cloud.ply\nrefocus.png\nview.png\n");
  }
  // The centre view of the run's final result is that result.
  std::string err;
  // View 4 4 is the middle of the 0-to-8 grid, so it has to equal the run's final image byte for
  // byte, and stderr has to name the file that was read.
  ASSERT_EQ(render(in.run() + " --view 4 4 -o " + q(in.dir + "/centre.png"), nullptr, &err), 0) << err;
  EXPECT_TRUE(same_bytes(cv::imread(in.dir + "/centre.png"), in.colour));
  EXPECT_NE(err.find("quality/sr01.ppm"), std::string::npos) << err;
}

TEST(RenderCommand, StackAndAnimationFillTheirDirectory) {
  const Inputs in;
  std::string err;
  ASSERT_EQ(render(in.given() + " --stack 3 -o " + q(in.dir + "/stack") + " -q", nullptr, &err), 0) << err;
  EXPECT_EQ(listing(in.dir + "/stack"), "focus.csv\nfocus_00.png\nfocus_01.png\nfocus_02.png\n");
  EXPECT_EQ(read_text_file(in.dir + "/stack/focus.csv"),
            "image,disparity\nfocus_00.png,-2.26015\nfocus_01.png,0\nfocus_02.png,2.26015\n");
  ASSERT_EQ(render(in.given() + " --circle 1.5 --frames 4 -o " + q(in.dir + "/anim") + " -q", nullptr, &err), 0) << err;
  EXPECT_EQ(listing(in.dir + "/anim"),
            "frame_000.png\nframe_001.png\nframe_002.png\nframe_003.png\nparallax.mp4\nviewpoints.csv\n");
  // An MP4 file begins with a 4-byte box size followed by the box type "ftyp".
  EXPECT_EQ(read_text_file(in.dir + "/anim/parallax.mp4").substr(4, 4), "ftyp");
  // Frames are spaced evenly along the path's length: 8 + 4 = 12 view steps over 4 intervals gives
  // steps of 3, so the frame at 9 lies one step past the corner at (4, 8), at (3, 8).
  ASSERT_EQ(render(in.given() + " --path 4,0 4,8 0,8 --frames 5 -o " + q(in.dir + "/path") + " -q", nullptr, &err), 0) << err;
  EXPECT_EQ(read_text_file(in.dir + "/path/viewpoints.csv"),
            "frame,row,col\nframe_000.png,4,0\nframe_001.png,4,3\nframe_002.png,4,6\nframe_003.png,3,8\nframe_004.png,0,8\n");
}

TEST(RenderCommand, ViewsOfAnExposureGiveTheirRefocusAndEpi) {
  // A unit of a few lenslets: its grid in a geometry file, its exposure and truth as files.
  Geometry g = small_geometry(40, 40);
  // The geometry file's sensor size is set to the exposure's size, so the file describes the
  // images that are written next to it.
  const cv::Size raw = raw_size_for(g);
  g.sensor_rows = raw.height;
  g.sensor_cols = raw.width;
  const TruthScene t = render_truth_scene(disc_scene(g, -1.0, 1.0), g);
  const Inputs in;
  write_geometry_file(in.dir + "/unit.json", g);
  cv::imwrite(in.dir + "/rgb.tiff", t.rgb);
  cv::imwrite(in.dir + "/raw.tiff", t.raw);
  write_bytes(in.dir + "/truth.pfm", encode_pfm(t.disparity));
  cv::imwrite(in.dir + "/truth.tiff", t.colour);
  const std::string unit = " --geometry " + q(in.dir + "/unit.json") + " --rgb " + q(in.dir + "/rgb.tiff") +
                           " --raw " + q(in.dir + "/raw.tiff");
  std::string err;
  ASSERT_EQ(render("--from-views --refocus 1" + unit + " -o " + q(in.dir + "/sum.png"), nullptr, &err), 0) << err;
  // Refocusing from the views produces an image the size of one view, not the size of the full
  // grid.
  EXPECT_EQ(cv::imread(in.dir + "/sum.png").size(), cv::Size(g.low_x, g.low_y));
  const std::string truth = " --image " + q(in.dir + "/truth.tiff") + " --depth " + q(in.dir + "/truth.pfm");
  ASSERT_EQ(render(truth + unit + " --epi-row 60 --row-height 4 -o " + q(in.dir + "/epi.png"), nullptr, &err), 0) << err;
  EXPECT_EQ(cv::imread(in.dir + "/epi.png").size(), cv::Size(g.high_x, 2 * 9 * 4 + 6));
  ASSERT_EQ(render(truth + unit + " --epi-col 60 -o " + q(in.dir + "/epi-col.png"), nullptr, &err), 0) << err;
  // Given no --row-height, the column EPI is expected with 8 in the place that the row EPI's
  // --row-height 4 takes.
  EXPECT_EQ(cv::imread(in.dir + "/epi-col.png").size(), cv::Size(2 * 9 * 8 + 6, g.high_y));
}

// The statuses used are 2 for bad arguments, 3 for unreadable or invalid inputs and 4 for a bad
// output path; in every case nothing may appear on stdout or in `out`.
TEST(RenderCommand, RefusalsAreOneLineWithTheirStatusAndWriteNothing) {
  const Inputs in;
  const std::string out = in.dir + "/out";
  // `file` is an ordinary file, so any output path that runs through it, or a directory expected
  // at it, has to fail with status 4.
  run_command("mkdir " + q(out) + " && touch " + q(in.dir + "/file"));
  cv::Mat bad(48, 64, CV_32F, cv::Scalar(0));
  // The single infinite value at row 5, column 7 is what the expected message reports.
  bad.at<float>(5, 7) = std::numeric_limits<float>::infinity();
  write_bytes(in.dir + "/inf.pfm", encode_pfm(bad));
  write_bytes(in.dir + "/small.pfm", encode_pfm(cv::Mat(10, 10, CV_32F, cv::Scalar(0))));
  cv::imwrite(in.dir + "/eight.pgm", cv::Mat(48, 64, CV_8U, cv::Scalar(3)));
  const std::string o = " -o " + q(out + "/x.png");
  struct Case {
    std::string args;
    int status;
    std::string words;
  } cases[] = {
      {in.given() + " --view 4 9" + o, 2, "--view: expected a column of the grid of views, 0 to 8, found 9"},
      {in.given() + " --refocus 1 --aperture -1" + o, 2, "--aperture: expected a radius from 0 to 64 view steps, found -1"},
      {in.given() + o, 2, "expected one of --view"},
      {in.given() + " --view 4 4 --ply c.ply" + o, 2, "expected one output per run"},
      {in.given() + " --view 4 4 --bogus" + o, 2, "--bogus: expected an option of plenosr-render"},
      {in.given() + " --view 4 4 -o " + q(out + "/x.gif"), 2, "-o: expected an image file name"},
      {in.given() + " --frames 1 --circle 2 -o " + q(out), 2, "--frames: expected a number of frames from 2 to 10000, found 1"},
      {" --image " + q(in.dir + "/none.png") + " --depth " + q(in.depth) + " --view 4 4" + o, 3, "none.png: expected a colour image, found no such file"},
      {" --image " + q(in.image) + " --depth " + q(in.dir + "/inf.pfm") + " --view 4 4" + o, 3, "inf.pfm: expected finite disparities, found 1 value(s) that are not (the first at row 5, column 7)"},
      {" --image " + q(in.image) + " --depth " + q(in.dir + "/small.pfm") + " --view 4 4" + o, 3, "small.pfm: expected the size of the image"},
      {" --image " + q(in.image) + " --depth " + q(in.dir + "/eight.pgm") + " --view 4 4" + o, 3, "--float-depth"},
      {" --run " + q(in.dir) + " --view 4 4" + o, 3, "expected a finished run's final image"},
      {in.given() + " --view 4 4 -o " + q(in.dir + "/file/x.png"), 4, "file/: expected a directory, found a file on its path"},
      {in.given() + " --stack 2 -o " + q(in.dir + "/file"), 4, "file: expected a directory, found a file"},
  };
  for (const Case& c : cases) {
    std::string stdout_text, err;
    EXPECT_EQ(render(c.args, &stdout_text, &err), c.status) << c.args << "\n" << err;
    // rfind with a start of 0 matches only at the beginning, so this checks that the line starts
    // with the program's name.
    EXPECT_EQ(err.rfind("plenosr-render: ", 0), 0u) << err;
    // Exactly one newline, so the refusal is one line ending in a newline.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find(c.words), std::string::npos) << err;
    EXPECT_EQ(stdout_text, "");
    EXPECT_EQ(listing(out), "") << c.args;
  }
}

#ifdef PLENOSR_FAULT_INJECTION
// The environment variable makes a write fail partway through, with the out-of-space error;
// whether the result is a view with its mask, a stack or an animation, the directory has to stay
// empty, so no partial set of files is left behind.
TEST(RenderCommand, AFailedWriteLeavesNoFileOfTheResult) {
  const Inputs in;
  const std::string out = in.dir + "/out";
  run_command("mkdir " + q(out));
  for (const std::string& args : {" --view 2 3 -o " + q(out + "/v.png") + " --mask " + q(out + "/m.png"),
                                  " --stack 3 -o " + q(out), " --circle 2 --frames 3 -o " + q(out)}) {
    std::string err;
    EXPECT_EQ(run_command("PLENOSR_FAIL_WRITE_AFTER=1 " + program + in.given() + args + " -q", nullptr, &err), 4) << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
    EXPECT_EQ(listing(out), "") << args;
  }
}
#endif

TEST(RenderCommand, SameBytesAtEveryThreadCount) {
  const Inputs in;
  for (const std::string& action : {std::string(" --view 1.25 6.5 -o OUT.png"), std::string(" --refocus 0.8 -o OUT.png"),
                                    std::string(" --ply OUT.ply"), std::string(" --ply OUT.ply --ascii")}) {
    std::string first;
    for (int threads : {1, 2, 3}) {
      std::string a = action;
      // substr takes the four characters after "OUT", i.e. ".png" or ".ply", and replace swaps the
      // seven characters "OUT.png" or "OUT.ply" for the quoted file; at 2 threads the file becomes
      // dir/t2.png.
      const std::string file = in.dir + "/t" + std::to_string(threads) + a.substr(a.find("OUT") + 3, 4);
      a.replace(a.find("OUT"), 7, q(file));
      std::string err;
      ASSERT_EQ(render(in.given() + a + " -q --threads " + std::to_string(threads), nullptr, &err), 0) << err;
      // The 1-thread output is the reference; the outputs at 2 and 3 threads have to match it byte
      // for byte, the ASCII point cloud included.
      if (threads == 1)
        first = read_text_file(file);
      else
        EXPECT_TRUE(first == read_text_file(file)) << action << " at " << threads << " threads";
    }
  }
}
