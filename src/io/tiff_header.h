// A look at a TIFF file's first directory before the decoder sees it, so that a header
// claiming an enormous image, strip or tile is refused before anything is allocated for it.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

// Largest image read: four times the calibrated camera's exposure.
constexpr uint64_t max_pixels = 167772160;

// What the first directory of a TIFF file claims: image size, and the strip or tile the
// decoder allocates a buffer for (0 where the tag is absent).
struct TiffClaims {
  uint64_t width = 0, height = 0;
  uint64_t rows_per_strip = 0, tile_width = 0, tile_height = 0;
  uint64_t bits_per_sample = 1, samples_per_pixel = 1;
  // Bytes a decoded pixel takes; the decoder expands some layouts to four 8-bit channels.
  uint64_t pixel_bytes() const;
};

// Reads the claims of the file open in `in` (file_size bytes long). Returns "" or what is
// wrong with the file ("found another kind of file", ...).
std::string tiff_header_problem(std::ifstream& in, uint64_t file_size, TiffClaims* claims);

// Returns "" or why the claims are too large to decode ("expected a <what> of at most ...").
std::string tiff_size_problem(const TiffClaims& c, const std::string& what);
