// SPDX-License-Identifier: GPL-3.0-or-later
#include "capabilities.h"
#include "host.h"

#include <term.h>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

extern char **environ;

namespace pc::term {

bool is_ansi_bbs(const char *term) {
    static constexpr std::string_view names[] = {"ansi", "ansi-bbs", "pcansi", "syncterm", "scoansi"};
    if (!term) return false;
    for (auto n : names)
        if (n == term) return true;
    return false;
}

std::chrono::milliseconds first_answer_wait(const char *setting, bool over_ssh) {
    // A local terminal answers within half a millisecond, two at most on a
    // loaded machine; over SSH the answer takes the line's round trip.
    const std::chrono::milliseconds usual(over_ssh ? far_terminal_answer_wait_ms : 4), longest(10000);
    if (!setting || !*setting || std::strlen(setting) > 5) return usual;
    long ms = 0;
    for (const char *c = setting; *c; ++c) {
        if (*c < '0' || *c > '9') return usual;
        ms = ms * 10 + (*c - '0');
    }
    return std::min(std::chrono::milliseconds(ms), longest);
}

bool over_ssh(const char *ssh_connection, const char *ssh_client, const char *ssh_tty) {
    for (const char *v : {ssh_connection, ssh_client, ssh_tty})
        if (v && *v) return true;
    return false;
}

bool in_multiplexer(const char *term, const char *tmux, const char *sty) {
    std::string_view t = term ? term : "";
    return (tmux && *tmux) || (sty && *sty) || t.starts_with("screen") || t.starts_with("tmux");
}

terminfo_colours read_terminfo(capabilities &caps, const char *term) {
    caps.alt_enter.clear();
    caps.alt_leave.clear();
    if (caps.ansi_bbs || !term || !*term) return {};
    int err = 0;
    if (setupterm(term, -1, &err) == 0) {
        const char *enter = tigetstr(const_cast<char *>("smcup")), *leave = tigetstr(const_cast<char *>("rmcup"));
        if (enter && enter != reinterpret_cast<char *>(-1) && *enter && leave && leave != reinterpret_cast<char *>(-1)) {
            caps.alt_enter = enter;
            caps.alt_leave = leave;
        }
        terminfo_colours colours{true, tigetflag(const_cast<char *>("RGB")) > 0 || tigetflag(const_cast<char *>("Tc")) > 0,
                                 tigetnum(const_cast<char *>("colors"))};
        del_curterm(cur_term);
        return colours;
    }
    static constexpr std::string_view known[] = {"xterm", "foot", "kitty", "tmux", "screen", "alacritty",
                                                 "wezterm", "mlterm", "rxvt", "konsole", "vte", "gnome"};
    std::string_view name(term);
    for (auto k : known)
        if (name.starts_with(k)) {
            caps.alt_enter = "\e[?1049h";
            caps.alt_leave = "\e[?1049l";
            break;
        }
    return {};
}

bool tmux_client_has_rgb() {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char tmux[] = "tmux", display[] = "display-message", print[] = "-p", what[] = "#{client_termfeatures}";
    char *argv[] = {tmux, display, print, what, nullptr};
    pid_t pid = -1;
    int r = posix_spawnp(&pid, "tmux", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    std::string said;
    if (r == 0) {
        // tmux answers in a few milliseconds; one that does not is not waited for.
        for (;;) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) {
                kill(pid, SIGKILL);
                break;
            }
            char buf[256];
            ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            said.append(buf, size_t(n));
        }
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close(out[0]);
    // A comma-separated list, e.g. "256,RGB,title,clipboard".
    std::string_view list(said);
    while (!list.empty()) {
        size_t end = std::min(list.find_first_of(",\n"), list.size());
        if (list.substr(0, end) == "RGB") return true;
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return false;
}

std::string capability_queries(const char *term, const terminal_size &size, bool multiplexer) {
    std::string q = "\e[?u";      // kitty keyboard protocol: its flags
    q += "\e[?1036$p";            // DECRQM: does Meta send Esc already?
    q += "\e[?80$p";              // DECRQM: can sixel scrolling be turned off?
    // tmux takes an APC for the pane's title, and neither passes DCS on.
    if (!multiplexer && (!term || std::strcmp(term, "linux") != 0)) {
        q += "\e_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\e\\";  // kitty graphics
        q += "\e[0;38;2;1;2;3m\eP$qm\e\\\e[0m";      // DECRQSS: does a 24-bit colour stay 24-bit?
    }
    if (size.xpixel == 0 || size.ypixel == 0) q += "\e[16t";  // the cell size in pixels
    q += "\e[c";                  // primary device attributes
    return q;
}

bool take_answer(const input_event &e, capabilities &caps) {
    using k = input_event::kind;
    switch (e.what) {
    case k::device_attributes:
        caps.sixel = e.flag;
        caps.answered = true;
        return true;
    case k::kitty_keyboard:
        caps.kitty_keyboard = true;
        break;
    case k::kitty_graphics:
        caps.kitty_graphics = e.flag;
        break;
    case k::cell_size:
        if (e.a > 0 && e.b > 0) {
            caps.cell_height = e.a;
            caps.cell_width = e.b;
        }
        break;
    case k::sgr_report:
        caps.direct_colour = e.flag;
        break;
    case k::mode_report:
        if (e.a == 1036) caps.meta_sends_esc_was_set = e.b == 1 || e.b == 3;
        if (e.a == 80) caps.sixel_display_mode = e.b >= 1 && e.b <= 4;
        break;
    default:
        break;
    }
    return false;
}

void settle(capabilities &caps, const char *term, const char *kitty_window_id) {
    if (caps.ansi_bbs) {  // asked nothing: blocks, 16 colours, its own blinking
        caps.graphics = graphics_kind::blocks;
        caps.depth = colour_depth::basic16;
        caps.soft_blink = false;
        return;
    }
    if (caps.kitty_graphics) {
        caps.graphics = graphics_kind::kitty;  // lossless, and the palette is exact
    } else if (caps.sixel) {
        caps.graphics = graphics_kind::sixel;
    } else if (!caps.answered && ((term && std::string_view(term) == "xterm-kitty") || kitty_window_id)) {
        caps.graphics = graphics_kind::kitty;
    } else {
        caps.graphics = graphics_kind::blocks;
    }
    // xterm keeps 24-bit colour while its TERM says 8 colours.
    if (caps.direct_colour) caps.depth = colour_depth::direct;
    // kitty draws blinking text steady and says so nowhere but in its name.
    caps.soft_blink = term && std::string_view(term) == "xterm-kitty";
}

pixel_size picture_size(const capabilities &caps, const terminal_size &size) {
    int cw = caps.cell_width, ch = caps.cell_height;
    if (size.xpixel > 0 && size.ypixel > 0 && size.cols > 0 && size.rows > 0) {
        cw = size.xpixel / size.cols;
        ch = size.ypixel / size.rows;
    }
    if (cw <= 0 || ch <= 0) return {};
    constexpr int largest_cell_width = 128, largest_cell_height = 256;  // 10,240 x 6,400 for 80 x 25
    cw = std::min(cw, largest_cell_width);
    ch = std::min(ch, largest_cell_height);
    // The terminal puts the cursor on the row after the image's last one,
    // unless sixel scrolling is off.
    int rows = caps.alternate_screen() && caps.sixel_display_mode ? std::min(size.rows, text_rows)
                                                                   : std::clamp(size.rows - 1, 1, text_rows);
    return {text_columns * cw, rows * ch};
}

}  // namespace pc::term
