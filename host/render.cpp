// SPDX-License-Identifier: GPL-3.0-or-later
#include "render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "font.h"

namespace pc {

namespace {

using palette = std::array<std::array<uint8_t, 3>, 256>;

// The colour table in 8 bits, once per frame rather than once per pixel.
void to_8bit(const rgb6 *dac, palette &p) {
    // `dac` must point at 256 entries: all are read, even for a text screen.
    for (int i = 0; i < 256; ++i) p[size_t(i)] = {dac_to_8bit(dac[i].r), dac_to_8bit(dac[i].g), dac_to_8bit(dac[i].b)};
}

void put(image &img, int x, int y, const std::array<uint8_t, 3> &c) {
    uint8_t *p = img.pixel(x, y);
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
}

// The text modes' pixels on a 4:3 monitor: 720 x 400 shown as 720 x 540.
constexpr int text_aspect_x = 20, text_aspect_y = 27;

// Rows first..last of `cells` (all when last is -1), columns first_col..
// last_col of them, into `img`, sized for all.
void render_cells(std::span<const cell> cells, const palette &pal, bool blink_enabled, const render_options &o,
                  image &img, int first = 0, int last = -1, int first_col = 0, int last_col = text_columns - 1) {
    // Whole rows only: cells left over after the last multiple of text_columns are not drawn.
    int rows = int(cells.size()) / text_columns;
    img.width = native_text_width;
    img.height = rows * glyph_height;
    img.aspect_x = text_aspect_x;
    img.aspect_y = text_aspect_y;
    // At an unchanged size resize leaves the old pixels alone, which is what lets a partial redraw
    // keep the cells outside its range.
    img.rgb.resize(size_t(img.width) * size_t(img.height) * 3);
    if (last < 0 || last >= rows) last = rows - 1;
    first_col = std::max(first_col, 0);
    last_col = std::min(last_col, text_columns - 1);
    for (int row = std::max(first, 0); row <= last; ++row)
        for (int col = first_col; col <= last_col; ++col) {
            cell c = cells[size_t(row * text_columns + col)];
            // With blink off, bit 7 is the fourth bit of the background.
            const auto &fg = pal[text_dac_index(c.attr & 15)];
            // Attribute 0x9F, for example, is background 1 and blinking with blink on, but a
            // steady background 9 with it off.
            const auto &bg = pal[text_dac_index((c.attr >> 4) & (blink_enabled ? 7 : 15))];
            // In the dark half of the blink the glyph is drawn in its own background colour, so
            // the cell still gets fully painted.
            bool show_fg = !(blink_enabled && (c.attr & 0x80)) || o.blink_on;
            const std::array<uint8_t, 3> *ink[2] = {&bg, show_fg ? &fg : &bg};
            // The VGA repeats the eighth column into the ninth for the line
            // drawing characters, so that their lines join.
            bool line_char = c.ch >= 0xC0 && c.ch <= 0xDF;
            uint8_t *line = img.pixel(col * glyph_width, row * glyph_height);
            for (int y = 0; y < glyph_height; ++y, line += size_t(img.width) * 3) {
                unsigned bits = font_8x16[c.ch][y];
                uint8_t *p = line;
                // Bit 7 of a font row is the leftmost pixel; a set bit picks ink[1], a clear one
                // the background.
                for (int x = 0; x < 8; ++x, p += 3) std::memcpy(p, ink[bits >> (7 - x) & 1]->data(), 3);
                // line_char counts as 0 or 1, so the & keeps just bit 0, the eighth column, for
                // line characters and gives background for the rest.
                std::memcpy(p, ink[line_char & bits]->data(), 3);
            }
        }
}

void render_text(const snapshot &s, const render_options &o, const palette &pal, image &img, int first = 0,
                 int last = text_rows - 1, int first_col = 0, int last_col = text_columns - 1) {
    render_cells({&s.text[0][0], size_t(text_rows * text_columns)}, pal, s.blink_enabled, o, img, first, last,
                 first_col, last_col);
    // The cursor may lie off the screen or outside the cells just drawn; in both cases it is
    // skipped, so that it never marks a cell this call did not repaint.
    if (o.draw_cursor && !s.shape.hidden() && s.cursor_row < text_rows && s.cursor_col < text_columns &&
        s.cursor_row >= first && s.cursor_row <= last && s.cursor_col >= first_col && s.cursor_col <= last_col) {
        const auto &fg = pal[text_dac_index(s.text[s.cursor_row][s.cursor_col].attr & 15)];
        // Five bits allow 0 to 31, hence the stop at glyph_height below. Start 14 and end 15 give
        // a two-line underline; a start after the end draws nothing.
        int top = s.shape.start & 0x1F, bottom = s.shape.end & 0x1F;  // scan lines
        for (int y = top; y <= bottom && y < glyph_height; ++y)
            for (int x = 0; x < 8; ++x) put(img, s.cursor_col * glyph_width + x, s.cursor_row * glyph_height + y, fg);
    }
}

void render_graphics(const snapshot &s, const palette &pal, image &img) {
    // One index walks both buffers, as each holds its pixels row by row without padding; `img`
    // must already be sized for framebuffer_size pixels.
    for (int i = 0; i < framebuffer_size; ++i) {
        const auto &c = pal[s.framebuffer[i]];
        uint8_t *p = &img.rgb[size_t(i) * 3];
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
    }
}

}  // namespace

// Scales 0..63 to 0..255, adding 31 to round to the nearest: 32 gives 8191 / 63 = 130, and 63
// gives exactly 255. The mask drops the two high bits.
uint8_t dac_to_8bit(uint8_t v) { return uint8_t(((v & 63) * 255 + 31) / 63); }

void render_native(const snapshot &s, image &out, const render_options &options) {
    palette pal;
    to_8bit(s.dac, pal);
    if (s.mode == mode_graphics_256) {
        out.width = graphics_width;
        out.height = graphics_height;
        out.aspect_x = 5;  // 320 x 200 on a 4:3 monitor
        out.aspect_y = 6;
        out.rgb.resize(size_t(out.width * out.height * 3));
        render_graphics(s, pal, out);
    } else {
        render_text(s, options, pal, out);
    }
}

void render_native_cells(const snapshot &s, image &out, int first, int last, int first_col, int last_col,
                         const render_options &options) {
    if (s.mode == mode_graphics_256) return render_native(s, out, options);
    palette pal;
    to_8bit(s.dac, pal);
    // Cells outside the range keep what `out` held. An old cursor goes away only when its cell is
    // repainted, so the range must include the cell it left as well as the new one.
    render_text(s, options, pal, out, first, last, first_col, last_col);
}

image render_native(const snapshot &s, const render_options &options) {
    image img;
    render_native(s, img, options);
    return img;
}

image render_screen(const snapshot &s, const render_options &options) {
    image img = render_native(s, options);
    // Each pixel becomes 2 wide and 2 or 3 high, since 480 / 200 is 2.4.
    return s.mode == mode_graphics_256 ? scale_nearest(img, 640, 480) : img;
}

image render_text_rows(std::span<const cell> cells, const rgb6 *dac, bool blink_enabled,
                       const render_options &options) {
    palette pal;
    to_8bit(dac, pal);
    image img;
    render_cells(cells, pal, blink_enabled, options, img);
    return img;
}

image square_pixels(const image &img) {
    if (img.aspect_x == img.aspect_y) return img;
    // Only ever taller pixels here: the result has more lines, each the
    // average of the part of the source lines it covers.
    int height = int((int64_t(img.height) * img.aspect_y + img.aspect_x / 2) / img.aspect_x);
    // For text, (400 * 27 + 10) / 20 gives 540 lines. The pixels are square from here on, so the
    // aspect is 1:1.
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
        // The weights of one output line add up to img.height, so dividing by it gives the
        // average; adding half of it first rounds to the nearest.
        for (size_t i = 0; i < sum.size(); ++i) dst[i] = uint8_t((sum[i] + uint32_t(img.height) / 2) / uint32_t(img.height));
    }
    return out;
}

area fit_4_3(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    area a;
    // Wider than 4:3, so the height limits: 1920 x 1080 gives 1440 x 1080 at x = 240.
    // Cross-multiplying in 64 bits avoids both fractions and overflow.
    if (int64_t(width) * 3 > int64_t(height) * 4) {
        a.height = height;
        a.width = int(int64_t(height) * 4 / 3);
    } else {
        a.width = width;
        a.height = int(int64_t(width) * 3 / 4);
    }
    a.x = (width - a.width) / 2;
    a.y = (height - a.height) / 2;
    return a;
}

image scale_nearest(const image &src, int width, int height) {
    image out{width, height, {}, 1, 1};
    out.rgb.resize(size_t(width) * size_t(height) * 3);
    // An empty source has no pixel to read, so the result stays black at the size asked for.
    if (src.width <= 0 || src.height <= 0) return out;
    for (int y = 0; y < height; ++y) {
        int sy = int(int64_t(y) * src.height / height);
        for (int x = 0; x < width; ++x) {
            const uint8_t *p = src.pixel(int(int64_t(x) * src.width / width), sy);
            uint8_t *q = out.pixel(x, y);
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        }
    }
    return out;
}

}  // namespace pc
