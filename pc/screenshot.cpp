#include "screenshot.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "font.h"

namespace pc {

namespace {

constexpr int cell_width = 9, cell_height = 16;

void put(image &img, int x, int y, rgb6 c) {
    uint8_t *p = img.pixel(x, y);
    p[0] = dac_to_8bit(c.r);
    p[1] = dac_to_8bit(c.g);
    p[2] = dac_to_8bit(c.b);
}

image render_text(const snapshot &s, const screenshot_options &o) {
    image img{text_columns * cell_width, text_rows * cell_height, {}};
    img.rgb.resize(size_t(img.width * img.height * 3));
    for (int row = 0; row < text_rows; ++row)
        for (int col = 0; col < text_columns; ++col) {
            cell c = s.text[row][col];
            // With blink off, bit 7 is the fourth bit of the background.
            rgb6 fg = s.dac[text_dac_index(c.attr & 15)];
            rgb6 bg = s.dac[text_dac_index((c.attr >> 4) & (s.blink_enabled ? 7 : 15))];
            bool show_fg = !(s.blink_enabled && (c.attr & 0x80)) || o.blink_on;
            // The VGA repeats the eighth column into the ninth for the line
            // drawing characters, so that their lines join.
            bool line_char = c.ch >= 0xC0 && c.ch <= 0xDF;
            for (int y = 0; y < cell_height; ++y) {
                uint8_t bits = font_8x16[c.ch][y];
                for (int x = 0; x < cell_width; ++x) {
                    bool on = x < 8 ? (bits & (0x80 >> x)) != 0 : line_char && (bits & 1);
                    put(img, col * cell_width + x, row * cell_height + y, on && show_fg ? fg : bg);
                }
            }
        }
    if (o.draw_cursor && !s.shape.hidden() && s.cursor_row < text_rows && s.cursor_col < text_columns) {
        rgb6 fg = s.dac[text_dac_index(s.text[s.cursor_row][s.cursor_col].attr & 15)];
        int first = s.shape.start & 0x1F, last = s.shape.end & 0x1F;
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

uint8_t dac_to_8bit(uint8_t v) { return uint8_t(((v & 63) * 255 + 31) / 63); }

image render_screen(const snapshot &s, const screenshot_options &options) {
    return s.mode == mode_graphics_256 ? render_graphics(s) : render_text(s, options);
}

bool write_png(const image &img, const std::string &path, std::string &error) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        error = path + ": cannot write the PNG";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height; ++y) png_write_row(png, img.pixel(0, y));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fclose(f) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace pc
