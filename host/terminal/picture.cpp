// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <charconv>
#include <utility>

#include "colour.h"

namespace pc::term {

namespace {

void append_number(std::string &out, int n) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, n);
    out.append(buf, r.ptr);
}

// A band's bytes go to a buffer of the most they can take: per piece at most
// a colour, a gap, a run (each with a number of up to 11 characters) and a
// return to the left edge.
constexpr size_t most_per_piece = 3 * 13 + 1;

char *put_number(char *p, int n) { return std::to_chars(p, p + 11, n).ptr; }

// `n` times the sixel `ch`, as a repeat where that is shorter.
char *put_sixels(char *p, char ch, int n) {
    if (n > 3) {
        *p++ = '!';
        p = put_number(p, n);
        *p++ = ch;
    } else {
        for (; n > 0; --n) *p++ = ch;
    }
    return p;
}

}  // namespace

// Band by band (six rows, each from the framebuffer's nearest row): the
// band's pixels taken column by column as pieces (a colour and the rows it
// covers there, over as many columns as show the same pixels), sorted by colour with a counting sort that keeps them left
// to right; each colour's pieces cut into segments where it leaves a wide
// gap; and the segments drawn in passes from the left, each pass taking every
// segment that starts right of where the last one ended. The work goes with
// the pixels, not with pixels times colours.
void encode_sixel(const snapshot &s, pixel_size size, std::string &out, const spill &to_terminal) {
    // A part large enough that its write costs little beside its bytes; the
    // first one small, so that the terminal's side starts soon.
    size_t part = 4096;
    int w = std::max(size.width, 1), h = std::max(size.height, 1);
    std::vector<int> column(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) column[size_t(x)] = int(int64_t(x) * graphics_width / w);

    out += "\ePq\"1;1;";
    append_number(out, w);
    out += ';';
    append_number(out, h);
    bool used[256] = {};
    for (uint8_t p : s.framebuffer) used[p] = true;
    auto percent = [](uint8_t v) { return (v * 100 + 127) / 255; };
    for (int i = 0; i < 256; ++i) {
        if (!used[i]) continue;
        rgb8 c = to_rgb8(s.dac[i]);
        out += '#';
        append_number(out, i);
        out += ";2;";
        append_number(out, percent(c.r));
        out += ';';
        append_number(out, percent(c.g));
        out += ';';
        append_number(out, percent(c.b));
    }

    // Columns of a band alike in one colour: where, how many, and which of
    // the six rows.
    struct piece {
        int x, n;
        uint8_t bits;
        uint8_t colour;
    };
    // A colour's pieces [first, last) in `sorted`, from column `start` to `end`.
    struct segment {
        int start, end, first, last;
        uint8_t colour;
    };
    // A gap wider than this costs more than going on with the colour later.
    constexpr int widest_gap = 8;
    std::vector<piece> pieces(size_t(w) * 6), sorted(size_t(w) * 6);
    std::vector<segment> cut, segments;
    std::vector<int> starting(static_cast<size_t>(w)), next;
    std::vector<char> band;
    for (int top = 0; top < h; top += 6) {
        int rows = std::min(6, h - top);
        const uint8_t *row[6];
        for (int r = 0; r < rows; ++r)
            row[r] = &s.framebuffer[int(int64_t(top + r) * graphics_height / h) * graphics_width];
        int count[256] = {};
        int n_pieces = 0, before = 0;  // the previous column's first piece
        for (int x = 0; x < w; ++x) {
            int first = n_pieces;
            if (x && column[size_t(x)] == column[size_t(x - 1)]) {
                // The same pixels as the column before (a picture scaled up).
                for (int i = before; i < first; ++i) ++pieces[size_t(i)].n;
                continue;
            }
            for (int r = 0; r < rows; ++r) {
                uint8_t c = row[r][column[size_t(x)]];
                int i = first;
                while (i < n_pieces && pieces[size_t(i)].colour != c) ++i;
                if (i == n_pieces) {
                    pieces[size_t(n_pieces++)] = {x, 1, 0, c};
                    ++count[c];
                }
                pieces[size_t(i)].bits |= uint8_t(1 << r);
            }
            before = first;
        }
        int at[256];
        for (int c = 0, sum = 0; c < 256; sum += count[c++]) at[c] = sum;
        for (int i = 0; i < n_pieces; ++i) sorted[size_t(at[pieces[size_t(i)].colour]++)] = pieces[size_t(i)];

        // Each colour's pieces as segments, then the segments in order of
        // their start (a counting sort again).
        cut.clear();
        std::fill(starting.begin(), starting.end(), 0);
        for (int i = 0; i < n_pieces; ++i) {
            const piece &p = sorted[size_t(i)];
            segment *last = cut.empty() ? nullptr : &cut.back();
            if (last && last->colour == p.colour && p.x - last->end <= widest_gap) {
                last->end = p.x + p.n;
                last->last = i + 1;
            } else {
                cut.push_back({p.x, p.x + p.n, i, i + 1, p.colour});
                ++starting[size_t(p.x)];
            }
        }
        for (int x = 0, sum = 0; x < w; ++x) sum += std::exchange(starting[size_t(x)], sum);
        segments.resize(cut.size());
        for (const segment &g : cut) segments[size_t(starting[size_t(g.start)]++)] = g;

        // The segments not drawn yet, as a list in order of their start.
        int n = int(segments.size());
        next.resize(size_t(n) + 1);
        for (int i = 0; i < n; ++i) next[size_t(i)] = i + 1 < n ? i + 1 : -1;
        int head = n;  // next[head] is the first
        next[size_t(head)] = n ? 0 : -1;
        band.resize(std::max(band.size(), size_t(n_pieces) * most_per_piece + 2));
        char *o = band.data();
        int colour = -1;
        while (next[size_t(head)] >= 0) {
            int pos = 0;
            for (int prev = head, i = next[size_t(head)]; i >= 0; i = next[size_t(i)]) {
                const segment &g = segments[size_t(i)];
                if (g.start < pos) {
                    prev = i;
                    continue;
                }
                if (g.colour != colour) {
                    *o++ = '#';
                    o = put_number(o, g.colour);
                    colour = g.colour;
                }
                // The segment's columns: runs of one sixel, gaps as blanks.
                int run_x = 0, run_n = 0;
                uint8_t run_bits = 0;
                auto flush = [&] {
                    o = put_sixels(o, '?', run_x - pos);
                    o = put_sixels(o, char('?' + run_bits), run_n);
                    pos = run_x + run_n;
                };
                for (int k = g.first; k < g.last; ++k) {
                    const piece &p = sorted[size_t(k)];
                    if (run_n && p.x == run_x + run_n && p.bits == run_bits) {
                        run_n += p.n;
                        continue;
                    }
                    if (run_n) flush();
                    run_x = p.x;
                    run_n = p.n;
                    run_bits = p.bits;
                }
                flush();
                next[size_t(prev)] = next[size_t(i)];  // drawn
            }
            if (next[size_t(head)] >= 0) *o++ = '$';  // back to the band's left edge
        }
        if (top + 6 < h) *o++ = '-';  // the next band
        out.append(band.data(), o);
        if (to_terminal && out.size() >= part) {
            to_terminal(out);
            part = 16384;
        }
    }
    out += "\e\\";
}

std::vector<uint8_t> encode_png(const snapshot &s) {
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return file;
    png_infop info = png_create_info_struct(png);
    const uint8_t *px = s.framebuffer;
    int w = graphics_width, h = graphics_height;
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(
        png, &file,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto *f = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(p));
            f->insert(f->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, 1);  // speed: the picture goes out while the person waits
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    for (int i = 0; i < 256; ++i) {
        rgb8 c = to_rgb8(s.dac[i]);
        palette[i] = {c.r, c.g, c.b};
    }
    png_set_PLTE(png, info, palette, 256);
    png_write_info(png, info);
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<uint8_t *>(&px[size_t(y) * size_t(w)]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

bool encode_kitty(const snapshot &s, std::string &out) {
    std::vector<uint8_t> png = encode_png(s);
    if (png.empty()) return false;
    static constexpr char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string data;
    data.reserve((png.size() + 2) / 3 * 4);
    for (size_t i = 0; i < png.size(); i += 3) {
        uint32_t v = uint32_t(png[i]) << 16;
        if (i + 1 < png.size()) v |= uint32_t(png[i + 1]) << 8;
        if (i + 2 < png.size()) v |= png[i + 2];
        data += b64[v >> 18 & 63];
        data += b64[v >> 12 & 63];
        data += i + 1 < png.size() ? b64[v >> 6 & 63] : '=';
        data += i + 2 < png.size() ? b64[v & 63] : '=';
    }
    constexpr size_t chunk = 4096;  // kitty's limit for one escape
    for (size_t pos = 0; pos < data.size(); pos += chunk) {
        bool more = pos + chunk < data.size();
        // c and r: kitty scales the picture over the 80 x 25 cells.
        out += pos == 0 ? "\e_Ga=T,f=100,i=1,p=1,q=2,C=1,c=80,r=25," : "\e_G";
        out += more ? "m=1;" : "m=0;";
        out.append(data, pos, chunk);
        out += "\e\\";
    }
    return true;
}

namespace {

// How a 4 x 8 pixel cell can be split into two colours by one block symbol:
// the symbol and, row by row, the pixels (bit 3 = left) it draws in the
// foreground colour. The complements are the same splits with the colours
// swapped, so they are not needed.
struct block_shape {
    char32_t glyph;
    uint8_t rows[8];
};

constexpr block_shape block_shapes[] = {
    {U' ', {0, 0, 0, 0, 0, 0, 0, 0}},                                    // one colour
    {U'\u2581', {0, 0, 0, 0, 0, 0, 0, 0xF}},                              // lower eighths
    {U'\u2582', {0, 0, 0, 0, 0, 0, 0xF, 0xF}},
    {U'\u2583', {0, 0, 0, 0, 0, 0xF, 0xF, 0xF}},
    {U'\u2584', {0, 0, 0, 0, 0xF, 0xF, 0xF, 0xF}},
    {U'\u2585', {0, 0, 0, 0xF, 0xF, 0xF, 0xF, 0xF}},
    {U'\u2586', {0, 0, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF}},
    {U'\u2587', {0, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF, 0xF}},
    {U'\u258E', {8, 8, 8, 8, 8, 8, 8, 8}},                                // left quarter, half, three quarters
    {U'\u258C', {0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC}},
    {U'\u258A', {0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE, 0xE}},
    {U'\u2598', {0xC, 0xC, 0xC, 0xC, 0, 0, 0, 0}},                        // quadrants
    {U'\u259D', {3, 3, 3, 3, 0, 0, 0, 0}},
    {U'\u2596', {0, 0, 0, 0, 0xC, 0xC, 0xC, 0xC}},
    {U'\u2597', {0, 0, 0, 0, 3, 3, 3, 3}},
    {U'\u259A', {0xC, 0xC, 0xC, 0xC, 3, 3, 3, 3}},
};

constexpr int cell_w = graphics_width / text_columns, cell_h = graphics_height / text_rows;

}  // namespace

void block_picture(const snapshot &s, frame &out) {
    rgb8 colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = to_rgb8(s.dac[i]);
    // Each shape's pixels, and the sums of a row's pixels under each of the
    // row masks the shapes use (bit 3 = left): a shape's foreground is then
    // eight sums, not 32 pixels.
    static_assert(cell_w == 4);
    static constexpr auto sizes = [] {
        std::array<int, std::size(block_shapes)> a{};
        for (size_t i = 0; i < a.size(); ++i)
            for (uint8_t row : block_shapes[i].rows) a[i] += std::popcount(row);
        return a;
    }();
    for (int r = 0; r < text_rows; ++r)
        for (int c = 0; c < text_columns; ++c) {
            int under[cell_h][16][3] = {};  // [row][mask][channel], for the masks in use
            int total[3] = {0, 0, 0};
            for (int y = 0; y < cell_h; ++y) {
                const uint8_t *row = &s.framebuffer[(r * cell_h + y) * graphics_width + c * cell_w];
                int p[cell_w][3];
                for (int x = 0; x < cell_w; ++x) {
                    rgb8 v = colours[row[x]];
                    p[x][0] = v.r, p[x][1] = v.g, p[x][2] = v.b;
                }
                auto &u = under[y];
                for (int k = 0; k < 3; ++k) {
                    u[8][k] = p[0][k];
                    u[0xC][k] = u[8][k] + p[1][k];
                    u[0xE][k] = u[0xC][k] + p[2][k];
                    u[0xF][k] = u[0xE][k] + p[3][k];
                    u[3][k] = p[2][k] + p[3][k];
                    total[k] += u[0xF][k];
                }
            }
            // The split that keeps most of the cell's variance: for a two-colour
            // fit the error is the sum of squares less |sum|^2 / n on each side.
            const block_shape *best = &block_shapes[0];
            double best_score = -1;
            int best_fg[3] = {}, best_n = 0;
            for (size_t i = 0; i < std::size(block_shapes); ++i) {
                const block_shape &shape = block_shapes[i];
                int fg[3] = {0, 0, 0}, n = sizes[i];
                for (int y = 0; y < cell_h; ++y)
                    for (int k = 0; k < 3; ++k) fg[k] += under[y][shape.rows[y]][k];
                int m = cell_w * cell_h - n;
                double score = 0;
                for (int k = 0; k < 3; ++k) {
                    double bg = total[k] - fg[k];
                    if (n) score += double(fg[k]) * fg[k] / n;
                    if (m) score += bg * bg / m;
                }
                if (score > best_score + 1e-6) {
                    best_score = score;
                    best = &shape;
                    std::copy(fg, fg + 3, best_fg);
                    best_n = n;
                }
            }
            int m = cell_w * cell_h - best_n;
            auto mean = [](int sum, int n) { return uint8_t((sum + n / 2) / n); };
            term_cell &t = out.cells[r][c];
            t.glyph = best->glyph;
            t.bg = {mean(total[0] - best_fg[0], m), mean(total[1] - best_fg[1], m), mean(total[2] - best_fg[2], m)};
            t.fg = best_n ? rgb8{mean(best_fg[0], best_n), mean(best_fg[1], best_n), mean(best_fg[2], best_n)} : t.bg;
            t.pc_fg = t.pc_bg = -1;
            t.blink = false;
        }
    out.cursor = {};
}

namespace {

// A cell's pixels seen as regions: sums and sums of squares per channel, so
// that the squared error of showing a region in one colour is
// sq - 2 sum.c + n |c|^2.
struct region {
    long sum[3] = {0, 0, 0};
    long sq = 0;
    int n = 0;
    void add(rgb8 c) {
        sum[0] += c.r;
        sum[1] += c.g;
        sum[2] += c.b;
        sq += long(c.r) * c.r + long(c.g) * c.g + long(c.b) * c.b;
        ++n;
    }
    region operator+(const region &o) const {
        region r = *this;
        for (int k = 0; k < 3; ++k) r.sum[k] += o.sum[k];
        r.sq += o.sq;
        r.n += o.n;
        return r;
    }
    // Shown as `c` (channels in 1/4 steps of 8 bits, for the shades' mixes).
    long error4(const int c[3]) const {
        long e = 16 * sq;
        for (int k = 0; k < 3; ++k) e += -8 * sum[k] * c[k] + long(n) * c[k] * c[k];
        return e;
    }
};

// Code page 437's block glyphs: how much of a cell the foreground covers, in
// quarters, for the shades; the half blocks are regions of their own.
struct shade {
    char32_t glyph;
    int quarters;
};
constexpr shade shades[] = {{U'\u2588', 4}, {U'\u2593', 3}, {U'\u2592', 2}, {U'\u2591', 1}};

}  // namespace

void block_picture_cp437(const snapshot &s, frame &out) {
    rgb8 colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = to_rgb8(s.dac[i]);
    rgb8 text[16];
    for (int i = 0; i < 16; ++i) text[i] = to_rgb8(text_palette_colour(uint8_t(i)));
    for (int r = 0; r < text_rows; ++r)
        for (int c = 0; c < text_columns; ++c) {
            region quarter[2][2];  // [top, bottom][left, right]
            for (int y = 0; y < cell_h; ++y)
                for (int x = 0; x < cell_w; ++x)
                    quarter[y * 2 / cell_h][x * 2 / cell_w].add(
                        colours[s.framebuffer[(r * cell_h + y) * graphics_width + c * cell_w + x]]);
            region top = quarter[0][0] + quarter[0][1], bottom = quarter[1][0] + quarter[1][1];
            region left = quarter[0][0] + quarter[1][0], right = quarter[0][1] + quarter[1][1];
            region whole = top + bottom;

            long best = -1;
            char32_t glyph = U' ';
            int best_fg = 7, best_bg = 0;
            auto consider = [&](long e, char32_t g, int fg, int bg) {
                if (best < 0 || e < best) best = e, glyph = g, best_fg = fg, best_bg = bg;
            };
            // A half block: the foreground (any of 16) on one half, the
            // background (one of 8) on the other, either way round.
            struct split {
                const region *fg_side, *bg_side;
                char32_t glyph;
            };
            const split splits[] = {
                {&top, &bottom, U'\u2580'}, {&bottom, &top, U'\u2584'},
                {&left, &right, U'\u258C'}, {&right, &left, U'\u2590'},
            };
            for (const auto &sp : splits) {
                long fg_e = -1, bg_e = -1;
                int fg = 0, bg = 0;
                for (int i = 0; i < 16; ++i) {
                    int c4[3] = {4 * text[i].r, 4 * text[i].g, 4 * text[i].b};
                    long e = sp.fg_side->error4(c4);
                    if (fg_e < 0 || e < fg_e) fg_e = e, fg = i;
                    if (i < 8) {
                        long eb = sp.bg_side->error4(c4);
                        if (bg_e < 0 || eb < bg_e) bg_e = eb, bg = i;
                    }
                }
                consider(fg_e + bg_e, sp.glyph, fg, bg);
            }
            // The whole cell in one colour, or a shade mixing two.
            for (int fg = 0; fg < 16; ++fg)
                for (int bg = 0; bg < 8; ++bg)
                    for (const auto &sh : shades) {
                        if (sh.quarters == 4 && bg != 0) continue;
                        int c4[3] = {sh.quarters * text[fg].r + (4 - sh.quarters) * text[bg].r,
                                     sh.quarters * text[fg].g + (4 - sh.quarters) * text[bg].g,
                                     sh.quarters * text[fg].b + (4 - sh.quarters) * text[bg].b};
                        // Each pixel of a shade is the foreground or the
                        // background, not their mix: the texture costs
                        // n q/4 (1 - q/4) |fg - bg|^2 on top.
                        int dr = text[fg].r - text[bg].r, dg = text[fg].g - text[bg].g, db = text[fg].b - text[bg].b;
                        long texture = long(whole.n) * sh.quarters * (4 - sh.quarters) * (dr * dr + dg * dg + db * db);
                        consider(whole.error4(c4) + texture, sh.glyph, fg, bg);
                    }
            term_cell &t = out.cells[r][c];
            t.glyph = glyph;
            t.pc_fg = int8_t(best_fg);
            t.pc_bg = int8_t(best_bg);
            t.fg = text[best_fg];
            t.bg = text[best_bg];
            t.blink = false;
        }
    out.cursor = {};
}

void dither_cells(frame &f, colour_depth depth) {
    if (depth == colour_depth::direct) return;
    colour_converter convert = converter_for(depth);
    for (bool background : {true, false}) {
        // Error carried per channel, for this row and the next.
        std::vector<std::array<int, 3>> here(text_columns + 2), next(text_columns + 2);
        for (int r = 0; r < text_rows; ++r) {
            std::fill(next.begin(), next.end(), std::array<int, 3>{});
            for (int c = 0; c < text_columns; ++c) {
                term_cell &t = f.cells[r][c];
                if (!background && t.glyph == U' ') continue;  // one colour: its foreground is not seen
                rgb8 &v = background ? t.bg : t.fg;
                auto &e = here[size_t(c + 1)];
                int want[3] = {v.r + e[0] / 16, v.g + e[1] / 16, v.b + e[2] / 16};
                rgb8 asked{uint8_t(std::clamp(want[0], 0, 255)), uint8_t(std::clamp(want[1], 0, 255)),
                           uint8_t(std::clamp(want[2], 0, 255))};
                rgb8 got = shown_colour(convert(asked, -1));
                int err[3] = {want[0] - got.r, want[1] - got.g, want[2] - got.b};
                for (int k = 0; k < 3; ++k) {
                    here[size_t(c + 2)][size_t(k)] += err[k] * 7;
                    next[size_t(c)][size_t(k)] += err[k] * 3;
                    next[size_t(c + 1)][size_t(k)] += err[k] * 5;
                    next[size_t(c + 2)][size_t(k)] += err[k] * 1;
                }
                v = got;
                if (t.glyph == U' ') t.fg = got;
            }
            std::swap(here, next);
        }
    }
}

}  // namespace pc::term
