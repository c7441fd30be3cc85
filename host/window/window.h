// SPDX-License-Identifier: GPL-3.0-or-later
// The window host: a PC shown in an SDL window at the monitor's 4:3, its keys,
// paste and bell. It draws only when the PC changed or a blink phase turned
// (the blink stops 10 s after the last key), and otherwise sleeps on the
// window's events and the PC's change counter.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "pc.h"

namespace pc::window {

struct options {
    int scale = 0;  // the window in multiples of 720 x 540; 0: as large as fits the screen
    bool fullscreen = false;
    std::string title;  // what runs, for the window's title
};

class window_host {
public:
    // Opens the window on `m`; nullptr with a message in `error` when there
    // is no display to open it on.
    static std::unique_ptr<window_host> open(machine &m, const options &o, std::string &error);
    virtual ~window_host() = default;

    // Shows the PC and takes its keys until the person closes the window, or
    // presses a key after `program_ended`. True when the window was closed.
    virtual bool run() = 0;
    // From any thread: the program has ended with `code`. The window keeps
    // its last screen and says so in its title.
    virtual void program_ended(int code) = 0;
};

}  // namespace pc::window
