// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A title picture as the build tools handle it: 320 x 200 palette indices and
// a DAC palette of 6-bit values, plus the ways to write one out.
#include <array>
#include <cstdint>
#include <string>

namespace title {

inline constexpr int width = 320;
inline constexpr int height = 200;
inline constexpr int pixel_count = width * height;
inline constexpr int palette_size = 768;
inline constexpr int raw_size = pixel_count + palette_size;

// Everything but index 0 lies in this rectangle (inclusive bounds).
inline constexpr int area_left = 2;
inline constexpr int area_right = 305;
inline constexpr int area_top = 17;
inline constexpr int area_bottom = 195;
inline constexpr int area_width = area_right - area_left + 1;
inline constexpr int area_height = area_bottom - area_top + 1;

// Entries 0-9 and 246-255 are the fixed system colours; the picture owns the rest.
inline constexpr int first_free_entry = 10;
inline constexpr int last_free_entry = 245;
inline constexpr int free_entries = last_free_entry - first_free_entry + 1;

struct rgb8 {
    std::uint8_t r, g, b;
};

// The twenty fixed colours of the Windows 256-colour system palette, 8 bits a
// component: the first ten go to entries 0-9, the last ten to 246-255.
extern const std::array<rgb8, 20> system_colours;

struct picture {
    std::array<std::uint8_t, pixel_count> pixels{};
    std::array<std::uint8_t, palette_size> palette{};
};

// Stores the fixed colours (8-bit value / 4, rounded down) into entries 0-9 and 246-255.
void set_system_colours(picture& pic);

// The DAC's 6-bit value as the VGA shows it in 8 bits.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

// Writes the picture by the file name's extension: ".cpp" the reader's data
// source, ".bin" the raw 64,768 bytes, ".png" a 4:3 preview (640 x 480).
// The file appears complete or not at all. On failure returns false and sets error.
bool write_picture(const picture& pic, const std::string& path, std::string& error);

// A preview PNG: 640 x 480 (4:3, rows blended) or, with square_pixels, 640 x 400.
bool write_preview_png(const picture& pic, const std::string& path, bool square_pixels, std::string& error);

// An icon of size x size pixels: the middle of the picture, as a 4:3 monitor shows it.
bool write_icon_png(const picture& pic, const std::string& path, int size, std::string& error);

}  // namespace title
