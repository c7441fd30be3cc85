// SPDX-License-Identifier: GPL-3.0-or-later
// Test support for the window host: a real X server (Xvfb) started by the
// test, and an X client that finds pcwindow's window, reads its pixels back,
// types on it through XTest, owns the clipboard and closes the window as a
// window manager would.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zm_test {

class x_display {
public:
    // Starts Xvfb on a free display; `layout` is the keyboard layout set on it.
    explicit x_display(const std::string &layout = "us");
    ~x_display();
    x_display(const x_display &) = delete;
    x_display &operator=(const x_display &) = delete;

    // Empty when Xvfb could be started; otherwise why not (the test skips).
    const std::string &failure() const { return failure_; }
    std::string name() const { return ":" + std::to_string(number_); }

    // The mapped top-level window of process `pid`, waited for; 0 on time-out.
    Window wait_window(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Its pixels as 0x00RRGGBB words, and its size.
    std::vector<uint32_t> pixels(Window w, int &width, int &height);
    // Until the window's pixels satisfy `ok` (they are read again after
    // every change the server reports, and at least every few milliseconds).
    bool wait_pixels(Window w, const std::function<bool(const std::vector<uint32_t> &, int, int)> &ok,
                     std::chrono::milliseconds limit = std::chrono::seconds(30));
    void resize(Window w, int width, int height);
    std::string title(Window w);
    bool wait_title(Window w, const std::string &part, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // XTest: press `mods` (keysyms), then `key`, release in reverse order.
    void key(const std::vector<unsigned long> &mods, unsigned long key);
    void middle_click(Window w);
    // Owns CLIPBOARD and PRIMARY with these texts until the display ends.
    void own_selections(const std::string &clipboard, const std::string &primary);
    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void close(Window w);
    // Kills the X server at once (this client's connections closed first);
    // nothing of the display may be used afterwards.
    void kill_server();

    Display *dpy = nullptr;

private:
    void serve_selections();
    void disconnect();

    pid_t server_ = -1;
    int number_ = -1;
    std::string failure_;
    Display *owner_ = nullptr;  // the selections' connection, on its own thread
    Window owner_window_ = 0;
    std::thread owner_thread_;
    std::string clipboard_, primary_;
    int stop_pipe_[2] = {-1, -1};
};

}  // namespace zm_test
