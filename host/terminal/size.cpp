// SPDX-License-Identifier: GPL-3.0-or-later
#include "size.h"

#include <sys/ioctl.h>

#include <string_view>

#include "screen_writer.h"

namespace pc::term {

terminal_size query_size(int fd) {
    winsize ws{};
    // A failed call or a zero count passes for exactly 80 x 25, which fits(), with the pixel size
    // unknown.
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return {text_rows, text_columns, 0, 0};
    return {ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel};
}

std::string too_small_message(const terminal_size &size, int top) {
    constexpr std::string_view text = "Please enlarge the terminal to 80 x 25.";
    std::string out = "\e[0m\e[?25l" + cursor_to(top) + "\e[J";
    // Cut to the width so it cannot wrap: 20 columns get "Please enlarge the t"; zero or less gets
    // none.
    out += text.substr(0, size_t(size.cols > 0 ? size.cols : 0));
    return out;
}

}  // namespace pc::term
