// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turns any PNG into a title picture: fitted into the picture area, quantized
// into the picture's own 236 palette entries and dithered.
#include <cstddef>
#include <string>

#include "title_image.h"

namespace title {

// Pictures larger than this are refused rather than decoded.
inline constexpr std::size_t default_max_source_pixels = std::size_t{1} << 26;

// A 320 x 200 PNG is taken as a finished screen and used pixel for pixel
// (what lies outside the picture area becomes the black border). Any other
// size is scaled, keeping its proportions on a 4:3 screen, to cover the area,
// and what overhangs is cropped evenly on both sides. Transparency shows black.
bool convert_png_file(const std::string& path, picture& out, std::string& error,
                      std::size_t max_source_pixels = default_max_source_pixels);
bool convert_png_memory(const void* data, std::size_t size, picture& out, std::string& error,
                        std::size_t max_source_pixels = default_max_source_pixels);

}  // namespace title
