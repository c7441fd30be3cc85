// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's size: the PC needs 80 x 25 cells; a smaller
// terminal gets a short request to grow instead.
#pragma once

#include <string>

#include "pc.h"

namespace pc::term {

struct terminal_size {
    int rows = 0, cols = 0;
    int xpixel = 0, ypixel = 0;  // 0 when the terminal does not say
    bool fits() const { return rows >= text_rows && cols >= text_columns; }
    bool operator==(const terminal_size &) const = default;
};

terminal_size query_size(int fd);

// Clears the screen from row `top` (from 0) down and asks for 80 x 25 there.
std::string too_small_message(const terminal_size &size, int top);

}  // namespace pc::term
