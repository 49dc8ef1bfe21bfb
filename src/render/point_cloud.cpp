// PLY encoding of the image and its disparity, binary or text, in bands of rows.
#include "render/point_cloud.h"

#include <charconv>
#include <cstring>
#include <string>

#include "core/execution.h"
#include "core/textformat.h"

namespace {

// Binary output copies these fields one by one into 15 bytes rather than writing the struct, so
// its padding never reaches the file.
struct Vertex {
  float x, y, z;
  unsigned char r, g, b;
};

// The vertex of pixel (y, x); false for a pixel left out.
bool vertex_at(const cv::Mat& image, const cv::Mat& disparity, int y, int x, const CloudParams& p,
               Vertex& v) {
  const cv::Vec3f c = image.at<cv::Vec3f>(y, x);
  // The image is BGR; each channel is saturated to 0..255 and stored under its own colour name.
  v.b = cv::saturate_cast<unsigned char>(c[0]);
  v.g = cv::saturate_cast<unsigned char>(c[1]);
  v.r = cv::saturate_cast<unsigned char>(c[2]);
  const double d = disparity.at<float>(y, x);
  // Without metric output the vertex is the pixel position with its raw disparity.
  if (!metric_cloud(p)) {
    v.x = static_cast<float>(x);
    v.y = static_cast<float>(y);
    v.z = static_cast<float>(d);
    return true;
  }
  const double fb = p.focal * p.baseline;
  // d_inf is the disparity of a point at infinity, given that disparity zero lies at the focus
  // distance; with fb 10 and focus 2, d_inf is -5, and d = 0 gives z = 10 / 5 = 2.
  const double d_inf = p.focus_distance > 0 ? -fb / p.focus_distance : 0.0;
  // Pixels at or beyond infinity, and NaN disparities (the comparison fails), are left out.
  if (!(d > d_inf)) return false;
  const double z = fb / (d - d_inf);
  // x and y are back-projected from the image centre, scaled by z / focal.
  v.x = static_cast<float>((x - (image.cols - 1) / 2.0) * z / p.focal);
  v.y = static_cast<float>((y - (image.rows - 1) / 2.0) * z / p.focal);
  v.z = static_cast<float>(z);
  return true;
}

// Shortest text that reads back as the same value.
template <class T>
void append_number(std::string& s, T value, char after) {
  char buf[32];
  // to_chars without a precision gives the shortest form that reads back exactly; 32 characters
  // hold any float or int.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  s.append(buf, r.ptr);
  s += after;
}

void append_vertex(std::string& s, const Vertex& v, bool ascii) {
  if (!ascii) {
    char raw[15];
    std::memcpy(raw, &v.x, 4);  // the machine is little-endian, as the header says
    std::memcpy(raw + 4, &v.y, 4);
    std::memcpy(raw + 8, &v.z, 4);
    raw[12] = static_cast<char>(v.r);
    raw[13] = static_cast<char>(v.g);
    raw[14] = static_cast<char>(v.b);
    s.append(raw, sizeof raw);
    return;
  }
  append_number(s, v.x, ' ');
  append_number(s, v.y, ' ');
  append_number(s, v.z, ' ');
  append_number(s, static_cast<int>(v.r), ' ');
  append_number(s, static_cast<int>(v.g), ' ');
  append_number(s, static_cast<int>(v.b), '\n');
}

}  // namespace

PointCloud encode_point_cloud(const cv::Mat& image, const cv::Mat& disparity, const CloudParams& p) {
  CV_Assert(image.type() == CV_32FC3 && disparity.type() == CV_32F && image.size() == disparity.size());
  // Each band formats its own rows; the bands are joined in order.
  const int bands = std::max(1, std::min(image.rows, 64));
  std::vector<std::string> text(bands);
  // Each band counts only its own kept vertices, so no counter is shared between threads.
  std::vector<std::size_t> kept(bands, 0);
  parallel_items(bands, [&](int b) {
    const int y0 = image.rows * b / bands, y1 = image.rows * (b + 1) / bands;
    std::string& s = text[b];
    s.reserve(static_cast<std::size_t>(y1 - y0) * image.cols * (p.ascii ? 32 : 15));
    Vertex v{};
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < image.cols; ++x)
        if (vertex_at(image, disparity, y, x, p, v)) {
          append_vertex(s, v, p.ascii);
          ++kept[b];
        }
  });
  PointCloud cloud;
  for (std::size_t k : kept) cloud.vertices += k;
  // left_out counts the pixels vertex_at refused, which can happen only for metric clouds.
  cloud.left_out = image.total() - cloud.vertices;
  const std::string units = metric_cloud(p)
      ? strformat("comment metres: x right, y down, z along the view; baseline %g m per view step, "
                  "focal length %g px, focused at %s\n", p.baseline, p.focal,
                  p.focus_distance > 0 ? strformat("%g m", p.focus_distance).c_str() : "infinity")
      : std::string("comment pixels: x = column, y = row (down), z = disparity (full-grid columns per view step)\n");
  // The vertex count is known only after every band has run, so the header is built last and
  // placed in front.
  const std::string header = std::string("ply\nformat ") + (p.ascii ? "ascii" : "binary_little_endian") +
      " 1.0\ncomment plenosr-render\n" + units +
      strformat("element vertex %zu\n", cloud.vertices) +
      "property float x\nproperty float y\nproperty float z\n"
      "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
  std::size_t size = header.size();
  for (const std::string& s : text) size += s.size();
  cloud.bytes.reserve(size);
  cloud.bytes.insert(cloud.bytes.end(), header.begin(), header.end());
  for (std::string& s : text) {
    cloud.bytes.insert(cloud.bytes.end(), s.begin(), s.end());
    // Each band's text is freed right after it is copied, so the joined bytes and all the band
    // texts are not held whole at the same time.
    std::string().swap(s);
  }
  return cloud;
}
