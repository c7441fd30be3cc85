/*
 * Turns a PC screen into an RGB image in memory and writes such an image out as a PNG. A snapshot
 * is drawn either through the 256-colour framebuffer or cell by cell with the font, and both paths
 * look colours up in the DAC table and store them through one pixel helper. Text images carry a
 * 20:27 pixel aspect, which a caller can either resample away before saving or leave for the PNG
 * to record.
 */
#include "screenshot.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "font.h"

namespace pc {

namespace {

constexpr int cell_width = 9, cell_height = 16;

// Does no bounds check: the callers keep x and y inside the image, whose rgb must already have its
// full size.
void put(image &img, int x, int y, rgb6 c) {
    uint8_t *p = img.pixel(x, y);
    p[0] = dac_to_8bit(c.r);
    p[1] = dac_to_8bit(c.g);
    p[2] = dac_to_8bit(c.b);
}

// The text modes' pixels on a 4:3 monitor: 720 x 400 shown as 720 x 540.
constexpr int text_aspect_x = 20, text_aspect_y = 27;

image render_cells(std::span<const cell> cells, const rgb6 *dac, bool blink_enabled, const screenshot_options &o) {
    // Integer division drops an incomplete last row, so the column loop never reads past the span.
    int rows = int(cells.size()) / text_columns;
    image img{text_columns * cell_width, rows * cell_height, {}, text_aspect_x, text_aspect_y};
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < text_columns; ++col) {
            cell c = cells[size_t(row * text_columns + col)];
            // With blink off, bit 7 is the fourth bit of the background.
            rgb6 fg = dac[text_dac_index(c.attr & 15)];
            rgb6 bg = dac[text_dac_index((c.attr >> 4) & (blink_enabled ? 7 : 15))];
            // In the hidden phase a blinking cell is painted wholly in its background colour.
            bool show_fg = !(blink_enabled && (c.attr & 0x80)) || o.blink_on;
            // The VGA repeats the eighth column into the ninth for the line
            // drawing characters, so that their lines join.
            bool line_char = c.ch >= 0xC0 && c.ch <= 0xDF;
            for (int y = 0; y < cell_height; ++y) {
                uint8_t bits = font_8x16[c.ch][y];
                for (int x = 0; x < cell_width; ++x) {
                    // Bit 7 is the leftmost pixel. Column 8 has no bit of its own: it repeats bit
                    // 0 for line characters and is background for the rest.
                    bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : line_char && (bits & 1);
                    put(img, col * cell_width + x, row * cell_height + y, on && show_fg ? fg : bg);
                }
            }
        }
    return img;
}

image render_text(const snapshot &s, const screenshot_options &o) {
    image img = render_cells({&s.text[0][0], size_t(text_rows * text_columns)}, s.dac, s.blink_enabled, o);
    // The position is checked before it indexes the text, since a cursor outside the grid has no
    // cell to take a colour from.
    if (o.draw_cursor && !s.shape.hidden() && s.cursor_row < text_rows && s.cursor_col < text_columns) {
        rgb6 fg = s.dac[text_dac_index(s.text[s.cursor_row][s.cursor_col].attr & 15)];
        int first = s.shape.start & 0x1F, last = s.shape.end & 0x1F;
        // The masked scan lines can reach 31, so the loop also stops at the cell's height. A start
        // below the end on screen draws nothing, and the ninth column stays uncovered.
        for (int y = first; y <= last && y < cell_height; ++y)
            for (int x = 0; x < 8; ++x) put(img, s.cursor_col * cell_width + x, s.cursor_row * cell_height + y, fg);
    }
    return img;
}

image render_graphics(const snapshot &s) {
    image img{640, 480, {}};
    img.rgb.resize(size_t(img.width * img.height * 3));
    for (int y = 0; y < img.height; ++y) {
        int sy = y * graphics_height / img.height;
        for (int x = 0; x < img.width; ++x) put(img, x, y, s.dac[s.framebuffer[sy * graphics_width + x / 2]]);
    }
    return img;
}

}  // namespace

// Adding 31, half of 63 rounded down, rounds to nearest: 63 gives 255 and 32 gives 130. Bits above
// the sixth are ignored.
uint8_t dac_to_8bit(uint8_t v) { return uint8_t(((v & 63) * 255 + 31) / 63); }

image render_screen(const snapshot &s, const screenshot_options &options) {
    return s.mode == mode_graphics_256 ? render_graphics(s) : render_text(s, options);
}

image render_text_rows(std::span<const cell> cells, const rgb6 *dac, bool blink_enabled,
                       const screenshot_options &options) {
    return render_cells(cells, dac, blink_enabled, options);
}

image square_pixels(const image &img) {
    if (img.aspect_x == img.aspect_y) return img;
    // Only ever taller pixels here: the result has more lines, each the
    // average of the part of the source lines it covers.
    int height = int((int64_t(img.height) * img.aspect_y + img.aspect_x / 2) / img.aspect_x);
    image out{img.width, height, {}, 1, 1};
    out.rgb.resize(size_t(out.width) * size_t(out.height) * 3);
    std::vector<uint32_t> sum(size_t(img.width) * 3);
    for (int y = 0; y < height; ++y) {
        // Source span [top, bottom) in units of 1 / height of a source line.
        int64_t top = int64_t(y) * img.height, bottom = int64_t(y + 1) * img.height;
        std::fill(sum.begin(), sum.end(), 0);
        for (int64_t sy = top / height; sy * height < bottom && sy < img.height; ++sy) {
            int64_t from = std::max(top, sy * height), to = std::min(bottom, (sy + 1) * height);
            uint32_t weight = uint32_t(to - from);
            const uint8_t *line = img.pixel(0, int(sy));
            for (size_t i = 0; i < sum.size(); ++i) sum[i] += line[i] * weight;
        }
        uint8_t *dst = out.pixel(0, y);
        // The weights of one output line add up to img.height, so this division gives the average,
        // rounded to nearest.
        for (size_t i = 0; i < sum.size(); ++i) dst[i] = uint8_t((sum[i] + uint32_t(img.height) / 2) / uint32_t(img.height));
    }
    return out;
}

bool write_png(const image &img, const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, so a failure in any png call below
    // ends in this cleanup too.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = path + ": cannot write the PNG";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Pixels per unit across and down: a narrow pixel has more of them across.
    png_set_pHYs(png, info, png_uint_32(img.aspect_y), png_uint_32(img.aspect_x), PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) png_write_row(png, img.pixel(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes what stdio still buffers, so a write error such as a full disk may show up
    // only here.
    if (std::fclose(f) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pc
