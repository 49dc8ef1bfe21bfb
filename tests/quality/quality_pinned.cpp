// Pinned quality: short runs of either mode on the golden sample, measured by plenosr-eval
// against the sample's truth, must keep the gains the present algorithms make, with a margin.
// Fast and reference paths agreeing, or a golden run rewritten on purpose, cannot catch a
// change that makes the results worse; this can. Each test is its own ctest entry
// (--gtest_filter), with a work directory of its own.
//   quality_pinned [--gtest_filter=...] SAMPLE_DIR WORK_DIR
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace {

std::string sample_dir, work_dir;

// One row of quality.csv by its stage name ("bicubic", "initial", "sr00", ...).
struct Figures {
  double psnr = 0, ssim = 0, rmse = 0, over_025 = 0, over_050 = 0;
  bool image = false, depth = false;
};

std::map<std::string, Figures> read_quality(const std::string& csv) {
  std::map<std::string, Figures> rows;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string t; f.size() < 11 && std::getline(fields, t, ',');) f.push_back(t);
    if (f.size() < 11) continue;
    Figures r;
    r.image = f[3] == "ok";
    r.depth = f[7] == "ok";
    if (r.image) {
      r.psnr = std::stod(f[4]);
      r.ssim = std::stod(f[5]);
    }
    if (r.depth) {
      r.rmse = std::stod(f[8]);
      r.over_025 = std::stod(f[9]);
      r.over_050 = std::stod(f[10]);
    }
    rows[f[0]] = r;
  }
  return rows;
}

std::string q(const std::string& s) { return "'" + s + "'"; }

// Runs `plenosr ARGS -o ROOT` for every (ROOT, ARGS) in a fresh work directory whose raw/ is
// the sample's, then plenosr-eval on the first root (with EVAL_ARGS); its quality.csv rows.
std::map<std::string, Figures> run_and_measure(const std::vector<std::pair<std::string, std::string>>& runs,
                                               const std::string& eval_args) {
  EXPECT_EQ(run_command("rm -rf " + q(work_dir) + " && mkdir -p " + q(work_dir) + " && ln -s " +
                        q(sample_dir + "/raw") + " " + q(work_dir + "/raw")),
            0);
  std::string out, err;
  const std::string program = "cd " + q(work_dir) + " && " PLENOSR_BIN " --no-wait -q --threads 2 ";
  for (const auto& [root, args] : runs)
    if (run_command(program + args + " -o " + root, &out, &err) != 0) {
      ADD_FAILURE() << root << ": " << err;
      return {};
    }
  const std::string measured = work_dir + "/" + runs.front().first;
  if (run_command("cd " + q(work_dir) + " && " PLENOSR_TOOLS_DIR "/plenosr-eval " + q(measured) + " " +
                  q(sample_dir + "/gt") + " " + eval_args, &out, &err) != 0) {
    ADD_FAILURE() << err;
    return {};
  }
  std::cout << out;
  return read_quality(read_text_file(measured + "/report/quality.csv"));
}

TEST(Quality, ShortJointRunKeepsItsGains) {
  auto rows = run_and_measure({{"joint", "--outer 3 --inner 2"}, {"first", "--outer 0 --float-depth"}},
                              "--initial first");
  ASSERT_TRUE(rows.count("bicubic") && rows.count("initial") && rows.count("sr02"));
  const Figures bicubic = rows["bicubic"], initial = rows["initial"], last = rows["sr02"];
  ASSERT_TRUE(bicubic.image && initial.depth && last.image && last.depth);

  // Bounds the present algorithm meets with a margin; measured values in the comments.
  EXPECT_GT(bicubic.psnr, 19.5);                              // 20.47 dB
  EXPECT_GT(last.psnr - bicubic.psnr, 2.5);                   // +3.38 dB (23.85)
  EXPECT_GT(last.ssim - bicubic.ssim, 0.2);                   // 0.473 -> 0.788
  EXPECT_LT(initial.rmse, 0.32);                              // 0.257
  EXPECT_LT(initial.over_050, 0.04);                          // 2.4 %
  EXPECT_LT(last.rmse, 0.28);                                 // 0.226
  EXPECT_LT(last.over_050, 0.03);                             // 1.4 %
  EXPECT_LT(last.over_025, initial.over_025 - 0.01);          // 15.5 % against 18.1 %
  // Every outer iteration improves the image.
  EXPECT_GT(rows["sr00"].psnr, bicubic.psnr);
  EXPECT_GT(rows["sr01"].psnr, rows["sr00"].psnr);
  EXPECT_GT(last.psnr, rows["sr01"].psnr);
}

// The exact mode's short run above, as measured there. Its bytes are held by the golden runs,
// so these figures are fixed: the quality mode is compared with them without running it again.
constexpr Figures exact_short{23.85, 0.788, 0.226, 0.155, 0.014, true, true};

TEST(Quality, ShortQualityModeRunKeepsItsGains) {
  auto rows = run_and_measure({{"quality", "--mode quality --q-outer 2 --q-steps 3 --q-final-steps 8 "
                                           "--q-disparity-step 0.25 --q-refine-step 0.1"}},
                              "");
  ASSERT_TRUE(rows.count("bicubic") && rows.count("initial") && rows.count("sr01"));
  const Figures bicubic = rows["bicubic"], initial = rows["initial"], last = rows["sr01"];
  ASSERT_TRUE(bicubic.image && initial.depth && last.image && last.depth);

  // Bounds the present algorithm meets with a margin; measured values in the comments.
  EXPECT_GT(last.psnr - bicubic.psnr, 3.6);                   // +4.20 dB (24.67)
  EXPECT_GT(last.ssim, 0.86);                                 // 0.886
  EXPECT_LT(initial.rmse, 0.27);                              // 0.228 (first map)
  EXPECT_LT(initial.over_025, 0.07);                          // 4.5 %
  EXPECT_LT(initial.over_050, 0.025);                         // 1.5 %
  EXPECT_LT(last.rmse, 0.20);                                 // 0.177
  EXPECT_LT(last.over_025, 0.02);                             // 0.8 %
  EXPECT_LT(last.over_050, 0.015);                            // 0.8 %
  EXPECT_GT(rows["sr00"].psnr, bicubic.psnr + 2.0);           // 23.28 dB
  EXPECT_GT(last.psnr, rows["sr00"].psnr + 0.8);              // +1.39 dB
  // Better than the exact mode's short run on every figure.
  EXPECT_GT(last.psnr, exact_short.psnr + 0.4);               // +0.82 dB
  EXPECT_GT(last.ssim, exact_short.ssim + 0.06);              // +0.097
  EXPECT_LT(last.rmse, exact_short.rmse - 0.03);              // -0.049
  EXPECT_LT(last.over_025, exact_short.over_025 / 4);         // 0.8 % against 15.5 %
  EXPECT_LT(last.over_050, exact_short.over_050);             // 0.8 % against 1.4 %
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::cerr << "usage: quality_pinned [--gtest_filter=...] SAMPLE_DIR WORK_DIR\n";
    return 2;
  }
  sample_dir = argv[1];
  work_dir = argv[2];
  return RUN_ALL_TESTS();
}
