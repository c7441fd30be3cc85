// SPDX-License-Identifier: GPL-3.0-or-later
// sheet: every screen of the issue (the title picture, every menu, the first
// page of every article) in one picture, each with its name below it.
#include <algorithm>
#include <cstring>

#include "commands.h"
#include "issue_layout.h"
#include "render.h"
#include "screens.h"
#include "screenshot.h"

namespace zephrin_issue {

namespace fs = std::filesystem;

namespace {

constexpr int sheet_columns = 4;
constexpr int gap = 8;
constexpr uint8_t gap_grey = 0x30;
constexpr uint8_t caption_attr = 0x1F;       // white on blue
constexpr uint8_t caption_note_attr = 0x4F;  // white on red: the screen could not be shown
constexpr int tile_width = pc::native_text_width, screen_height = pc::native_text_height;
constexpr int tile_height = screen_height + pc::glyph_height;

struct tile {
    pc::image screen;  // empty: nothing to show
    std::string caption;
    bool failed = false;
};

// The caption row in the VGA font.
pc::image caption_row(const std::string &text, uint8_t attr) {
    std::vector<pc::cell> cells(pc::text_columns, pc::cell{' ', attr});
    for (size_t i = 0; i < text.size() && i + 1 < cells.size(); ++i) cells[i + 1].ch = uint8_t(text[i]);
    pc::rgb6 dac[256]{};
    for (int i = 0; i < 16; ++i) dac[pc::text_dac_index(uint8_t(i))] = pc::text_palette_colour(uint8_t(i));
    return pc::render_text_rows(cells, dac, true);
}

// Both modes fill the same 4:3 monitor: the picture is stretched over the
// text screen's 720 x 400.
pc::image tile_screen(const pc::snapshot &s) {
    pc::render_options o;
    o.draw_cursor = false;
    pc::image img = pc::render_native(s, o);
    if (img.width != tile_width || img.height != screen_height) img = pc::scale_nearest(img, tile_width, screen_height);
    return img;
}

void blit(pc::image &to, const pc::image &from, int x, int y) {
    for (int r = 0; r < from.height && y + r < to.height; ++r)
        std::memcpy(to.pixel(x, y + r), from.pixel(0, r), size_t(std::min(from.width, to.width - x)) * 3);
}

}  // namespace

bool issue_sheet(const fs::path &dir, const std::string &png, std::vector<std::string> &notes, std::string &error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        error = dir.string() + ": not a directory";
        return false;
    }
    scratch_dir scratch(dir);
    if (!scratch.ok()) {
        error = "no room for a scratch directory to run the programs in";
        return false;
    }
    std::vector<tile> tiles;
    auto add = [&](const std::string &program, const std::string &file, const std::string &caption) {
        tile t;
        t.caption = caption;
        const std::string &name = file.empty() ? program : file;
        if (!fs::is_regular_file(dir / program, ec) || (!file.empty() && !fs::is_regular_file(dir / file, ec))) {
            t.failed = true;
            t.caption += ": missing";
            notes.push_back(name + ": missing");
        } else {
            shown s = show(scratch, program, file, false);
            if (s.screen) t.screen = tile_screen(*s.screen);
            if (!s.failure.empty()) {
                t.failed = true;
                t.caption += ": " + s.failure;
                notes.push_back(name + ": " + s.failure);
            }
        }
        tiles.push_back(std::move(t));
    };
    add("reader", "", "the title picture (reader)");
    for (const issue_file &f : issue_files())
        if (f.kind != file_kind::title) add(f.program, f.name, f.name + " (" + f.program + ")");

    int rows = int((tiles.size() + sheet_columns - 1) / sheet_columns);
    pc::image sheet;
    sheet.width = gap + sheet_columns * (tile_width + gap);
    sheet.height = gap + rows * (tile_height + gap);
    sheet.rgb.assign(size_t(sheet.width) * size_t(sheet.height) * 3, gap_grey);
    // Every tile has a text screen's pixels: the sheet's have their shape.
    pc::image probe = caption_row("", caption_attr);
    sheet.aspect_x = probe.aspect_x;
    sheet.aspect_y = probe.aspect_y;
    for (size_t i = 0; i < tiles.size(); ++i) {
        int x = gap + int(i % sheet_columns) * (tile_width + gap), y = gap + int(i / sheet_columns) * (tile_height + gap);
        if (!tiles[i].screen.rgb.empty()) blit(sheet, tiles[i].screen, x, y);
        else
            for (int r = 0; r < screen_height; ++r) std::memset(sheet.pixel(x, y + r), 0, size_t(tile_width) * 3);
        blit(sheet, caption_row(tiles[i].caption, tiles[i].failed ? caption_note_attr : caption_attr), x, y + screen_height);
    }
    return pc::write_png(sheet, png, error);
}

}  // namespace zephrin_issue
