// The output tree: directories made and checked up front, images encoded in memory and
// written atomically, on this thread or on the output's writer thread.
#include "io/output_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <opencv2/imgcodecs.hpp>

#include "core/errors.h"
#include "core/files.h"
#include "core/signals.h"
#include "core/textformat.h"
#include "io/exposure_reader.h"
#include "io/file_writer.h"
#include "io/image_encoding.h"

Output::Output(std::string root) : root_(std::move(root)) {
  if (root_.empty()) root_ = "./";
  if (root_.back() != '/') root_ += '/';
}

Output::~Output() = default;

std::vector<uchar> Output::take_buffer() const {
  if (writer_) return writer_->buffer();
  return std::move(spare_);
}

void Output::store(const std::string& full, std::vector<uchar>&& bytes, bool behind) const {
  if (staging_) {
    staged_.push_back({full, std::move(bytes)});
    return;
  }
  if (behind && !writer_) writer_ = std::make_unique<FileWriter>();
  if (!writer_) {
    write_file_atomic(full, bytes);
    spare_ = std::move(bytes);
  } else if (behind) {
    writer_->queue(full, std::move(bytes));
  } else {
    writer_->write(full, std::move(bytes));
  }
  written_.push_back(full);
}

void Output::stage_bytes(const std::string& relative, std::vector<uchar> bytes) const {
  store(path(relative), std::move(bytes), false);
}

void Output::commit_result() {
  commit_files(staged_);
  for (const FileContent& f : staged_) written_.push_back(f.path);
  staged_.clear();
  staging_ = false;
}

void Output::flush() const {
  if (writer_) writer_->flush();
}

void Output::make_dirs(const std::string& relative_dir) const {
  const std::string full = path(relative_dir);
  std::string partial;
  size_t pos = 0;
  while (pos <= full.size()) {
    const size_t next = full.find('/', pos);
    partial = full.substr(0, next == std::string::npos ? full.size() : next);
    pos = (next == std::string::npos) ? full.size() + 1 : next + 1;
    if (partial.empty() || partial == "." || partial == "..") continue;
    struct stat st {};
    if (::stat(partial.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) throw output_error(partial, "cannot create output directory: a file of that name exists");
      continue;
    }
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
      throw output_error(partial, "cannot create output directory: " + errno_text(errno));
  }
}

void Output::check_writable(const std::string& relative_dir) const {
  flush();  // the probe below is this thread's own temporary file
  std::string dir = path(relative_dir);
  if (dir.back() != '/') dir += '/';
  // Named like every temporary file, so the signal watchdog removes it too.
  const std::string probe = dir + strformat(".tmp-%ld-probe", static_cast<long>(::getpid()));
  set_inflight_temp(probe.c_str());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const int err = errno;
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  set_inflight_temp(nullptr);
  if (fd < 0) throw output_error(dir, "output directory is not writable: " + errno_text(err));
}

void Output::write_depth_float(const std::string& relative, const cv::Mat& depth, double lo,
                               double hi) const {
  if (!float_depth_) return;
  const std::string full = path(relative);
  const std::string base = full.substr(0, full.size() - extension_of(full).size());
  store(base + ".pfm", encode_pfm(depth), false);
  std::vector<uchar> png;
  if (!cv::imencode(".png", colour_depth(depth, lo, hi), png))
    throw output_error(base + "-colour.png", "cannot encode colour depth image");
  store(base + "-colour.png", std::move(png), false);
}

void Output::write_image(const std::string& relative, const cv::Mat& image) const {
  encode_and_store(relative, image, false);
}

void Output::write_image_behind(const std::string& relative, const cv::Mat& image) const {
  encode_and_store(relative, image, true);
}

void Output::encode_and_store(const std::string& relative, const cv::Mat& image,
                              bool behind) const {
  const std::string full = path(relative);
  // The run writes the same few large images over and over: keeping the 8-bit copy and the
  // encoded bytes between calls spares faulting in fresh pages each time.
  std::vector<uchar> bytes = take_buffer();
  thread_local cv::Mat eight_bit;
  // The 8-bit encoders get the conversion they would make themselves; float formats (PFM,
  // TIFF) take float samples as they are, so what they hold is never rounded.
  const std::string ext = extension_of(full);
  const bool wide = !float_format(ext) && (image.depth() == CV_32F || image.depth() == CV_64F);
  const cv::Mat& encoded = wide ? eight_bit : image;
  if (!encode_image(ext, image, bytes, eight_bit))  // into this thread's buffer
    throw output_error(full, "cannot encode image of type " + describe_type(image.type()));
  store(full, std::move(bytes), behind);
  if (png_ && (ext == ".ppm" || ext == ".pgm")) {
    const std::string png_path = full.substr(0, full.size() - ext.size()) + ".png";
    // The PNG encoder converts float samples to 8 bits exactly as the PPM / PGM one does.
    bytes = take_buffer();
    if (!cv::imencode(".png", encoded, bytes))
      throw output_error(png_path, "cannot encode image of type " + describe_type(image.type()));
    store(png_path, std::move(bytes), behind);
  }
}

void Output::append_text(const std::string& relative, const std::string& text) const {
  if (writer_) writer_->check();
  append_file(path(relative), text, "log");
}
