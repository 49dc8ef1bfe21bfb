// The report's files: the CSV, the plots of PSNR and energies, the depth map beside the
// truth and the close-ups.
#include "eval/report.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <sstream>

#include "core/errors.h"
#include "core/files.h"
#include "io/depth_files.h"
#include "io/exposure_reader.h"
#include "io/iteration_log.h"
#include "io/output_tree.h"
#include "io/output_paths.h"
#include "eval/plot.h"
#include "core/textformat.h"
#include "common/truth_files.h"
#include "provenance/run_record.h"

namespace {

// convertTo takes only the depth from CV_8UC3 and keeps the source's channel count; values are
// rounded and saturated without scaling, so 127.6 becomes 128, 300 becomes 255 and -5 becomes 0.
cv::Mat to_8bit(const cv::Mat& m) {
  cv::Mat out;
  m.convertTo(out, CV_8UC3);
  return out;
}

// A captioned panel; an empty image gives a grey panel reading "missing".
cv::Mat panel(const cv::Mat& img, cv::Size size, const std::string& caption) {
  // Each panel is a white canvas 30 pixels taller than the image size; the top 30 rows hold the
  // caption and the image starts at row 30.
  cv::Mat p(size.height + 30, size.width, CV_8UC3, cv::Scalar::all(255));
  if (img.empty()) {
    // With no image, the image area is filled with mid grey.
    p(cv::Rect(0, 30, size.width, size.height)).setTo(cv::Scalar::all(160));
    // The x offset of 40 pixels puts the word roughly at the centre of the grey area.
    put_text(p, "missing", cv::Point(size.width / 2 - 40, 30 + size.height / 2), 0.8);
  } else {
    cv::Mat scaled;
    // Enlarging uses nearest neighbour so pixels stay visible as blocks (a 128-pixel crop drawn at
    // 384), and shrinking uses area averaging; only the width decides which is used.
    cv::resize(img, scaled, size, 0, 0, img.cols < size.width ? cv::INTER_NEAREST : cv::INTER_AREA);
    scaled.copyTo(p(cv::Rect(0, 30, size.width, size.height)));
  }
  // The caption's baseline at y = 21 keeps the text inside the 30-pixel band above the image.
  put_text(p, caption, cv::Point(4, 21), 0.45);
  return p;
}

// A white column 10 pixels wide separates neighbouring panels; hconcat needs every panel to have
// the same height, so callers build all panels of one call with the same size.
cv::Mat side_by_side(const std::vector<cv::Mat>& panels) {
  cv::Mat out;
  std::vector<cv::Mat> spaced;
  for (size_t i = 0; i < panels.size(); ++i) {
    if (i > 0) spaced.push_back(cv::Mat(panels[i].rows, 10, CV_8UC3, cv::Scalar::all(255)));
    spaced.push_back(panels[i]);
  }
  cv::hconcat(spaced, out);
  return out;
}

// The window of the ground truth with the most detail (sum of squared gradients).
cv::Rect detailed_window(const cv::Mat& truth, int side, int border) {
  cv::Mat grey, gx, gy;
  // The gradients are taken on an 8-bit grey copy, so truth values outside 0..255 are clipped
  // before they are measured.
  cv::cvtColor(to_8bit(truth), grey, cv::COLOR_BGR2GRAY);
  cv::Sobel(grey, gx, CV_32F, 1, 0);
  cv::Sobel(grey, gy, CV_32F, 0, 1);
  // Each pixel's detail is its squared gradient magnitude, gx² + gy².
  const cv::Mat energy = gx.mul(gx) + gy.mul(gy);
  cv::Mat sums;
  // The integral image has one more row and column than the energy image, so the sum over any side
  // × side window needs only four lookups.
  cv::integral(energy, sums, CV_64F);
  // If no window fits inside the border, this top-left square, clipped to the image, is returned
  // as the fallback.
  cv::Rect best(0, 0, std::min(side, truth.cols), std::min(side, truth.rows));
  double best_sum = -1;
  // The windows move by a quarter of their side: 32 pixels for a 128-pixel window.
  const int step = std::max(1, side / 4);
  // Windows keep `border` pixels away from every edge; for example, with 512 rows, border 16 and
  // side 128, y takes 16, 48, … 368, since 368 + 128 = 496 = 512 − 16.
  for (int y = border; y + side <= truth.rows - border; y += step)
    for (int x = border; x + side <= truth.cols - border; x += step) {
      const double s = sums.at<double>(y + side, x + side) - sums.at<double>(y, x + side) -
                       sums.at<double>(y + side, x) + sums.at<double>(y, x);
      // The strict comparison keeps the first window of equal sum, scanning top to bottom and then
      // left to right.
      if (s > best_sum) {
        best_sum = s;
        best = cv::Rect(x, y, side, side);
      }
    }
  return best;
}

}  // namespace

std::vector<std::string> write_report(const RunFiles& run, const Truth& truth,
                                      const std::vector<QualityRow>& rows, const EvalOptions& o, RunRecord& record) {
  // Without a report directory, the report goes into report/ under the run's root.
  Output out(o.report_dir.empty() ? run.root + "report/" : o.report_dir);
  out.make_dirs("");
  // Every file of the report and its record are written together, or none of them.
  out.begin_result();
  const std::string csv = format_csv(rows);
  out.stage_bytes("quality.csv", std::vector<uchar>(csv.begin(), csv.end()));

  // Five colours, chosen by set index modulo 5, so a sixth set reuses the first colour.
  const cv::Scalar palette[] = {{200, 80, 20}, {30, 30, 200}, {40, 150, 40}, {150, 40, 150}, {20, 140, 200}};
  // PSNR against outer iteration, one line per result set; bicubic as a dashed level.
  {
    std::vector<PlotSeries> series;
    // lo stays 0, and hi is the highest plotted iteration; the bicubic line spans 0 to max(hi, 1),
    // so it has a length even when only iteration 0 is plotted.
    int lo = 0, hi = 0;
    for (size_t s = 0; s < run.sets.size(); ++s) {
      PlotSeries p{run.sets[s].label, palette[s % 5], {}, {}};
      for (const QualityRow& r : rows)
        if (r.set == run.sets[s].label && r.image_state == FileState::ok && r.iteration >= 0) {
          p.x.push_back(r.iteration);
          p.y.push_back(r.psnr);
          hi = std::max(hi, r.iteration);
        }
      series.push_back(p);
    }
    // The first row's PSNR is drawn as the bicubic level, provided its image was read and the
    // value is finite.
    if (!rows.empty() && rows[0].image_state == FileState::ok && std::isfinite(rows[0].psnr))
      series.push_back(PlotSeries{"bicubic", cv::Scalar::all(90), {double(lo), double(std::max(hi, 1))},
                                  {rows[0].psnr, rows[0].psnr}, true});
    out.write_image("psnr.png", draw_plot("PSNR against outer iteration", "outer iteration", "PSNR dB", series));
  }
  // Logged energies against inner step, of the first set that has a log.
  {
    std::vector<PlotSeries> series;
    std::string label = "no log";
    for (const ResultSet& s : run.sets) {
      // Each set's log is read in turn; the first one that yields steps is plotted, and the break
      // below skips the rest.
      const std::vector<LogStep> steps = parse_log(read_text(s.dir + paths::log_name));
      if (steps.empty()) continue;
      label = s.label;
      bool positive = true;
      // The log10 scale is used only if every step has all three values positive; a single zero or
      // negative keeps all three curves on a linear scale.
      for (const LogStep& e : steps) positive = positive && e.data_error > 0 && e.energy > 0 && e.regulariser > 0;
      auto f = [&](double v) { return positive ? std::log10(v) : v; };
      PlotSeries E{"E (data)", palette[0], {}, {}}, ESR{"E_SR", palette[1], {}, {}}, R{"Regular", palette[2], {}, {}};
      for (size_t i = 0; i < steps.size(); ++i) {
        // The x value is the step's index in the whole log, so the inner steps of all outer
        // iterations follow one another.
        for (PlotSeries* p : {&E, &ESR, &R}) p->x.push_back(static_cast<double>(i));
        E.y.push_back(f(steps[i].data_error));
        ESR.y.push_back(f(steps[i].energy));
        R.y.push_back(f(steps[i].regulariser));
      }
      series = {E, ESR, R};
      label += positive ? ", log10 scale" : "";
      break;
    }
    out.write_image("energy.png", draw_plot("Logged energies (" + label + ")", "inner step (all outer iterations)",
                                            label.find("log10") != std::string::npos ? "log10 energy" : "energy",
                                            series));
  }
  // Final depth beside the truth.
  {
    // The last row in order whose depth map was read is shown.
    const QualityRow* last = nullptr;
    for (const QualityRow& r : rows)
      if (!r.depth.empty() && r.depth_state == FileState::ok) last = &r;
    cv::Mat depth;
    if (last != nullptr) {
      FileState st;
      // A row's own depth_root, when set, replaces the run root as the base of its depth path.
      depth = read_depth((last->depth_root.empty() ? run.root : last->depth_root) + last->depth, o, st,
                         truth.colour.size());
    }
    // Each panel is two fifths of the truth's size, for example 1000 × 800 gives 400 × 320.
    const cv::Size sz(truth.colour.cols * 2 / 5, truth.colour.rows * 2 / 5);
    const std::string caption = last ? last->depth : std::string("depth map");
    out.write_image("depth.png",
                    side_by_side({panel(depth.empty() ? cv::Mat() : colour_disparity(depth), sz, caption),
                                  panel(colour_disparity(truth.disparity), sz, "ground truth")}));
  }
  // Same-place crops: truth, bicubic, last result.
  {
    // A 128-pixel square with the most detail in the truth, kept o.border pixels from the edges,
    // is cut from every image at the same place.
    const cv::Rect w = detailed_window(truth.colour, 128, o.border);
    auto crop_of = [&](const std::string& rel) {
      FileState st;
      cv::Mat m = read_result(run.root + rel, st, truth.colour.size(), CV_8UC3);
      // An unreadable result gives an empty image, and so a "missing" panel; clone copies just the
      // window out of the full image.
      return m.empty() ? m : m(w).clone();
    };
    const QualityRow* last = nullptr;
    for (const QualityRow& r : rows)
      if (r.iteration >= 0 && r.image_state == FileState::ok) last = &r;
    // The crops are shown at three times their size, 128 becoming 384, which panel enlarges with
    // nearest neighbour.
    const cv::Size sz(w.width * 3, w.height * 3);
    // The ranges are inclusive: x = 32 with width 128 is given as cols 32-159.
    const std::string where = strformat(" (rows %d-%d, cols %d-%d)", w.y, w.y + w.height - 1, w.x, w.x + w.width - 1);
    out.write_image("crops.png",
                    side_by_side({panel(to_8bit(truth.colour(w)), sz, "ground truth" + where),
                                  panel(crop_of(paths::bicubic()), sz, "bicubic"),
                                  panel(last ? crop_of(last->image) : cv::Mat(), sz,
                                        last ? last->stage + " " + last->set : std::string("final result"))}));
  }
  // Every staged file is listed in the record with its path relative to the output root and its
  // size; the record is staged after this loop, so it does not list itself.
  for (const FileContent& f : out.staged())
    record.add_file(f.path.substr(out.root().size()), static_cast<long long>(f.bytes.size()));
  record.finish(exit_ok, 1);
  out.stage_bytes(run_record_name, record.bytes());
  // The report files and the record are written only here, after every one of them has been
  // staged.
  out.commit_result();
  return out.written();
}
