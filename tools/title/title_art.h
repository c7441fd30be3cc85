// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The issue's own title picture, drawn from code: a night sky over a neon grid
// landscape with the magazine's name in chrome lettering.
#include "title_image.h"

namespace title {

inline constexpr const char* issue_line = "ISSUE 1 - DECEMBER 1995";
inline constexpr const char* tagline = "THE DISK MAGAZINE OF THE QUORVEL BBS NETWORK";

// Deterministic: the same picture on every run and every host.
picture make_title_art();

}  // namespace title
