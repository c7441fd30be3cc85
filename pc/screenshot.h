// Pictures of a PC's screen, as a VGA monitor would show them: text modes
// 720 x 400 (9 x 16 cells with the VGA font), mode 0x13 as 640 x 480 (the
// 320 x 200 framebuffer at the monitor's 4:3 through the colour table).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pc.h"

namespace pc {

struct image {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
    // A pixel's width : height on a PC monitor (4:3): the text modes' 720 x 400
    // have narrow pixels, 20:27. The PNG records it.
    int aspect_x = 1, aspect_y = 1;
    uint8_t *pixel(int x, int y) { return &rgb[size_t((y * width + x) * 3)]; }
    const uint8_t *pixel(int x, int y) const { return &rgb[size_t((y * width + x) * 3)]; }
};

struct screenshot_options {
    bool draw_cursor = true;
    bool blink_on = true;  // phase of blinking text: true shows it
};

uint8_t dac_to_8bit(uint8_t v);  // 6-bit DAC value to 0..255
image render_screen(const snapshot &s, const screenshot_options &options = {});
// Any number of rows of 80 text cells (a whole document), in the colours of
// `dac` and the blink setting; no cursor.
image render_text_rows(std::span<const cell> cells, const rgb6 *dac, bool blink_enabled,
                       const screenshot_options &options = {});
// The picture stretched to square pixels (the text modes' 720 x 400 to
// 720 x 540, each line of the result the average of the lines it covers).
image square_pixels(const image &img);
// Writes a PNG; false with a message in `error` on failure.
bool write_png(const image &img, const std::string &path, std::string &error);

}  // namespace pc
