// SPDX-License-Identifier: GPL-3.0-or-later
// A real terminal for the terminal host's tests: a pseudo-terminal whose
// master side is read by libvterm. A program of the project starts on the
// slave as the first program (its own session, the terminal its controlling
// terminal), everything it writes goes into libvterm, and libvterm's answers
// (device attributes and the like) go back to it, as a terminal's would.
//
// APC and DCS strings (kitty graphics, sixel images) are taken out of the
// stream and kept: this libvterm would print an APC's text. Optionally the
// terminal claims sixel or kitty graphics and answers those questions (and
// DECRQSS for SGR) itself.
#pragma once

#include <sys/types.h>
#include <termios.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zm_term_test {

struct screen_cell {
    std::string text;  // UTF-8 of the cell's character, " " when empty
    char32_t ch = U' ';
    VTermColor fg{}, bg{};
    bool blink = false;
    bool bold = false, underline = false, reverse = false;
};

struct terminal_options {
    int rows = 30, cols = 100;
    std::map<std::string, std::string> env = {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}};
    bool claims_sixel = false;           // device attributes with 4, and DECSDM known
    bool claims_kitty_graphics = false;  // answers kitty's graphics query OK
    bool claims_kitty_keyboard = false;  // answers CSI ? u
    bool reports_pen = false;            // answers DECRQSS for SGR with the foreground, as xterm does
    int cell_width = 0, cell_height = 0;  // pixels, given to the pty's size
    // Its answers (and whatever else it sends by itself, libvterm's keys too)
    // are held until answer_now(), as a slow line delivers them (the host is
    // not asked to wait for them longer than it usually does).
    bool answers_late = false;
    // As xterm, foot and tmux do: a terminal that grows taller takes lines
    // back from its scrollback to the top of the screen (and the cursor moves
    // down with what it was on).
    bool pulls_back_scrollback = false;
    // A code page 437 terminal (ANSI-BBS): every byte is one character of
    // the code page, nothing is UTF-8.
    bool cp437 = false;
    // As ANSI.SYS and the DOS terminal programs: a character written in the
    // last column moves the cursor to the next row at once (scrolling at the
    // bottom), and ?7l is not known (autowrap stays on).
    bool wraps_at_once = false;
    // The line is a socket, as BBS software hands a caller over, not a
    // terminal: no size, no settings, no controlling terminal.
    bool socket = false;
    // Where the program runs, and files for its standard input and output
    // instead of the terminal (redirected, as by a shell's < and >); the
    // terminal stays its controlling terminal.
    std::string dir, stdin_path, stdout_path;
    // The program runs as a job of an interactive bash, which is the first
    // program on the terminal with job control on: its command line is typed
    // at the prompt, so Ctrl+Z really stops the job and `fg` continues it, as
    // in a person's terminal. pid() is the job's; wait_exit() types `exit`
    // once the job has ended and returns the job's code from the shell's.
    bool job_control = false;
    // With job_control: started in the background (`&`); pid() is the job.
    bool in_background = false;
};

// The prompt of the job control shell.
inline constexpr std::string_view shell_prompt = "zm$ ";

class vterm_terminal {
public:
    explicit vterm_terminal(terminal_options o = {});
    ~vterm_terminal();
    vterm_terminal(const vterm_terminal &) = delete;
    vterm_terminal &operator=(const vterm_terminal &) = delete;

    // Lines a shell printed before the program: they must end up in the scrollback.
    void print_before(std::string_view text);
    // Starts a built program (from the test's bin directory, or any program
    // by its absolute path) with `args`.
    void start(const std::string &program, const std::vector<std::string> &args);

    // Reads the program's output until `done` holds (looked at after every
    // read, and every 10 ms); false after `limit`.
    bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(20));
    bool wait_text(int row, std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Until the program ends: its exit code, or 128 + signal; -1 on time-out.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20));

    void type(std::string_view bytes);                 // bytes as typed
    void answer_now();                                 // the answers held (answers_late)
    size_t answers_held() const { return held_.size(); }
    // Many bytes (a paste), written as the program takes them while its
    // output is read; false if they were not all taken within `limit`.
    bool type_all(std::string_view bytes, std::chrono::milliseconds limit = std::chrono::seconds(60));
    void key(VTermKey key, VTermModifier mod = VTERM_MOD_NONE);  // through libvterm's key encoder
    void unichar(uint32_t c, VTermModifier mod = VTERM_MOD_NONE);
    void resize(int rows, int cols);
    void signal(int sig);
    // The line drops, as a modem's or a network's would: the program's side
    // of the terminal sees a hang-up. Nothing can be read or typed after it.
    void hang_up();
    pid_t pid() const { return pid_; }
    // The job control shell's foreground job is the program, not the shell.
    bool job_in_foreground() const;
    bool stopped() const;  // every thread of the program stopped (job control)

    // The screen as libvterm has it; rows and columns from 0.
    screen_cell cell(int row, int col) const;
    std::string row_text(int row) const;  // UTF-8, trailing blanks removed
    std::string screen_text() const;
    std::pair<int, int> cursor() const;
    bool cursor_visible() const { return cursor_visible_; }
    int cursor_shape() const { return cursor_shape_; }  // VTERM_PROP_CURSORSHAPE_*
    bool cursor_blink() const { return cursor_blink_; }
    int bells() const { return bells_; }
    const std::vector<std::string> &scrollback() const { return scrollback_; }
    bool alt_screen_used() const { return alt_screen_used_; }
    bool title_set() const { return title_set_; }

    // What the program wrote, unfiltered, and the strings taken out.
    const std::string &raw() const { return raw_; }
    const std::vector<std::string> &apc_strings() const { return apcs_; }
    const std::vector<std::string> &dcs_strings() const { return dcss_; }
    // The last DEC private mode setting (CSI ? n h / l) written, 'h', 'l' or 0.
    char dec_mode(int mode) const;
    int kitty_keyboard_depth() const { return kitty_depth_; }  // pushes less pops
    int last_cursor_style() const { return cursor_style_; }    // DECSCUSR parameter, -1 none

    termios term_settings() const;
    void set_term_settings(const termios &t);
    const termios &settings_at_start() const { return start_settings_; }
    std::string stderr_text() const;

private:
    void pump(const char *data, size_t n);
    void feed(std::string_view bytes);
    void report_pen();
    void answer(std::string_view bytes);
    void on_csi(std::string_view params, char final_byte);
    static int on_damage(VTermRect, void *) { return 1; }
    static int on_prop(VTermProp prop, VTermValue *val, void *user);
    static int on_bell(void *user);
    static int on_pushline(int cols, const VTermScreenCell *cells, void *user);
    static int on_popline(int cols, VTermScreenCell *cells, void *user);
    static void on_output(const char *s, size_t len, void *user);
    bool read_some(int timeout_ms);
    void spawn(const std::string &path, std::vector<std::string> args);
    std::string command_line(const std::string &path, const std::vector<std::string> &args) const;

    terminal_options opt_;
    VTerm *vt_ = nullptr;
    VTermScreen *screen_ = nullptr;
    int master_ = -1, slave_ = -1;
    int pidfd_ = -1;
    pid_t pid_ = -1;
    int exit_code_ = -1;
    pid_t shell_pid_ = -1;  // the job control shell; pid_ is then its job
    int shell_pidfd_ = -1;
    std::string slave_name_;
    std::string err_path_;
    termios start_settings_{};

    // The output filter.
    enum class fstate { ground, esc, csi, string, string_esc } fs_ = fstate::ground;
    std::string fbuf_;
    char string_kind_ = 0;

    std::string raw_;
    std::vector<std::string> held_;
    std::vector<std::string> apcs_, dcss_;
    std::vector<std::string> scrollback_;
    std::map<int, char> dec_modes_;
    int kitty_depth_ = 0;
    int cursor_style_ = -1;
    bool cursor_visible_ = true, cursor_blink_ = false, alt_screen_used_ = false, title_set_ = false;
    int cursor_shape_ = VTERM_PROP_CURSORSHAPE_BLOCK;
    int bells_ = 0;
};

// How often `what` occurs in `text`, overlapping ones too.
size_t count(std::string_view text, std::string_view what);

// The two screens show the same (glyph, colours, bold, blink) in every cell
// of the top left 80 x 25, the last cell aside when `but_last_cell`.
testing::AssertionResult same_screen(const vterm_terminal &a, const vterm_terminal &b, bool but_last_cell);

// Every escape sequence in `raw` is one an ANSI-BBS terminal knows: the
// cursor moved (CUP, CUU, CUD, CUF, CUB), the screen or line erased, SGR with
// the old numbers, the cursor shown or hidden, autowrap off and on.
testing::AssertionResult only_bbs_sequences(const std::string &raw);

}  // namespace zm_term_test
