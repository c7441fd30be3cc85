// SPDX-License-Identifier: GPL-3.0-or-later
// Picture files of a PC's screen for tools and tests: the renderer's image
// (render.h) written as a PNG. Only this part needs libpng.
#pragma once

#include <string>

#include "render.h"

namespace pc {

// Writes a PNG; false with a message in `error` on failure.
bool write_png(const image &img, const std::string &path, std::string &error);

}  // namespace pc
