// The TIFF header check.
#include "io/tiff_header.h"

#include <algorithm>

uint64_t TiffClaims::pixel_bytes() const {
  const uint64_t bits = std::min<uint64_t>(bits_per_sample, 64), samples = std::min<uint64_t>(samples_per_pixel, 65535);
  return std::max<uint64_t>(4, samples * std::max<uint64_t>(1, (bits + 7) / 8));
}

// Reads the claims before any decoding, so a header that claims an enormous image, strip or
// tile is refused before the decoder allocates for it. Returns "" or what is wrong with
// the file.
std::string tiff_header_problem(std::ifstream& in, uint64_t file_size, TiffClaims* claims) {
  auto read_at = [&](uint64_t offset, size_t n, unsigned char* out) {
    if (offset > file_size || n > file_size - offset) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)));
  };
  unsigned char head[16] = {};
  if (file_size == 0) return "found an empty file";
  if (!read_at(0, std::min<uint64_t>(file_size, 16), head) || file_size < 8)
    return "found a file too short for a TIFF header";
  const bool little = head[0] == 'I' && head[1] == 'I';
  if (!little && !(head[0] == 'M' && head[1] == 'M')) return "found another kind of file";
  auto number = [little](const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
  };
  const uint64_t magic = number(head + 2, 2);
  if (magic != 42 && magic != 43) return "found another kind of file";
  const bool big = magic == 43;  // BigTIFF: 8-byte counts and offsets
  if (big && file_size < 16) return "found a file too short for a TIFF header";
  const uint64_t dir = big ? number(head + 8, 8) : number(head + 4, 4);
  const int count_bytes = big ? 8 : 2, entry_bytes = big ? 20 : 12, value_bytes = big ? 8 : 4;
  unsigned char count_buf[8];
  if (!read_at(dir, count_bytes, count_buf)) return "found a TIFF file whose directory lies outside it";
  const uint64_t entries = number(count_buf, count_bytes);
  if (entries > (file_size - dir) / entry_bytes) return "found a TIFF file whose directory lies outside it";
  *claims = TiffClaims();
  unsigned char e[20];
  for (uint64_t i = 0; i < entries; ++i) {
    if (!read_at(dir + count_bytes + i * entry_bytes, entry_bytes, e)) return "found a corrupt TIFF directory";
    const uint64_t tag = number(e, 2), type = number(e + 2, 2);
    uint64_t* field = tag == 256 ? &claims->width : tag == 257 ? &claims->height
                    : tag == 278 ? &claims->rows_per_strip : tag == 322 ? &claims->tile_width
                    : tag == 323 ? &claims->tile_height : tag == 258 ? &claims->bits_per_sample
                    : tag == 277 ? &claims->samples_per_pixel : nullptr;
    if (field == nullptr) continue;
    const unsigned char* value = e + 4 + value_bytes;
    const uint64_t count = number(e + 4, value_bytes);
    if (tag == 258 && type == 3 && count * 2 > static_cast<uint64_t>(value_bytes)) {
      // One size per channel, stored elsewhere: the first one is checked (an unreadable
      // list is left to the decoder, which refuses it).
      unsigned char first[2];
      if (read_at(number(value, value_bytes), 2, first)) *field = std::max(*field, number(first, 2));
      continue;
    }
    // SHORT, LONG and (BigTIFF) LONG8 values sit in the entry itself, left-justified.
    const uint64_t claimed = type == 3 ? number(value, 2) : type == 4 ? number(value, 4)
                           : type == 16 ? number(value, 8) : 0;
    // A tag given twice: the decoder may believe either copy, so the larger one is checked.
    *field = std::max(*field, claimed);
  }
  if (claims->width == 0 || claims->height == 0) return "found a TIFF file without an image size";
  return "";
}

std::string tiff_size_problem(const TiffClaims& c, const std::string& what) {
  const auto too_large = [](uint64_t w, uint64_t h) {
    return w > max_pixels || h > max_pixels || w * h > max_pixels;
  };
  const std::string claiming = ", found a TIFF header claiming ";
  if (too_large(c.width, c.height))
    return "expected a " + what + " of at most " + std::to_string(max_pixels) + " pixels" +
           claiming + std::to_string(c.width) + " x " + std::to_string(c.height);
  // The decoded image is allocated before any pixel is read, so a short file claiming
  // wide samples would take gigabytes.
  if (c.width * c.height * c.pixel_bytes() > 4 * max_pixels)
    return "expected a " + what + " of at most " + std::to_string(4 * max_pixels) +
           " bytes decoded" + claiming + std::to_string(c.width) + " x " +
           std::to_string(c.height) + " pixels of " + std::to_string(c.pixel_bytes()) + " bytes";
  // The decoder sizes its buffer by the claimed strip (0 and the largest value mean the
  // whole image) or tile, not by the image: a strip of absurd height would take gigabytes.
  const uint64_t strip_rows =
      c.rows_per_strip == 0 || c.rows_per_strip == 0xffffffffu ? c.height : c.rows_per_strip;
  if (too_large(c.width, strip_rows) || too_large(c.tile_width, c.tile_height))
    return "expected a " + what + " whose strips or tiles hold at most " +
           std::to_string(max_pixels) + " pixels" + claiming +
           (too_large(c.width, strip_rows)
                ? "strips of " + std::to_string(c.width) + " x " + std::to_string(strip_rows)
                : "tiles of " + std::to_string(c.tile_width) + " x " + std::to_string(c.tile_height));
  const uint64_t block_pixels = std::max(c.width * strip_rows, c.tile_width * c.tile_height);
  if (block_pixels * c.pixel_bytes() > 4 * max_pixels)
    return "expected a " + what + " whose strips or tiles hold at most " +
           std::to_string(4 * max_pixels) + " bytes decoded" + claiming +
           std::to_string(block_pixels) + " pixels of " + std::to_string(c.pixel_bytes()) +
           " bytes in one";
  return "";
}
