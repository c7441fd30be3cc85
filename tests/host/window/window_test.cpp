// SPDX-License-Identifier: GPL-3.0-or-later
// The window host under a real X server: pcwindow's pixels against pcshot's
// PNG of the same PC state, keys typed through XTest, the clipboard pasted,
// the window closed while programs run.
#include <gtest/gtest.h>
// After GoogleTest: Xlib defines names (None, Bool) that its headers use.
#include <X11/keysym.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "pc_run.h"
#include "render.h"
#include "window/blink.h"
#include "window/scale.h"
#include "x_display.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zm_test::x_display;

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct temp_dir {
    fs::path path;
    temp_dir() {
        std::string tmpl = (fs::temp_directory_path() / "zm-window-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
        path = tmpl;
    }
    ~temp_dir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra_env) {
    std::vector<std::string> env_s(extra_env);
    for (char **e = environ; *e; ++e) env_s.emplace_back(*e);
    std::vector<char *> argv, envp;
    std::vector<std::string> args_s(args);
    for (auto &a : args_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// Its exit code, or -1 when it did not end in time (woken by its end).
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        poll(&p, 1, int(limit.count()));
        close(pidfd);
    }
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// pcwindow on the test's X server, at scale 1 (a 720 x 540 window).
class window_run {
public:
    window_run(x_display &x, const fs::path &dir, const std::vector<std::string> &program,
               const std::vector<std::string> &options = {}) {
        std::vector<std::string> args{(program_dir() / "pcwindow").string(), "--scale", "1", "-C", dir.string()};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), program.begin(), program.end());
        pid_ = spawn(args, {"DISPLAY=" + x.name(), "LSAN_OPTIONS=suppressions=" ZM_LSAN_SUPPRESSIONS});
        if (pid_ > 0) window = x.wait_window(pid_);
    }
    ~window_run() {
        if (pid_ > 0 && code_ < 0) {
            kill(pid_, SIGTERM);  // as closing the window: the programs on it end too
            if (wait_exit(30s) < 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
    }
    int wait_exit(std::chrono::milliseconds limit = 30s) {
        if (code_ < 0) code_ = ::wait_exit(pid_, limit);
        return code_;
    }
    pid_t pid() const { return pid_; }
    Window window = 0;

private:
    pid_t pid_ = -1;
    int code_ = -1;
};

// The key report of window_probe: a FIFO, read with a time limit.
class key_report {
public:
    explicit key_report(const fs::path &dir) : path_(dir / "keys.fifo") {
        mkfifo(path_.c_str(), 0600);
        fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~key_report() {
        if (fd_ >= 0) close(fd_);
    }
    std::string path() const { return path_.string(); }
    // The next line, or "" after the time limit.
    std::string line(std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto nl = buf_.find('\n'); nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{fd_, POLLIN, 0};
            // Before the probe opens its end, the FIFO reads as closed at once.
            if (poll(&p, 1, int(std::min<long>(left.count(), 20))) <= 0) continue;
            char b[256];
            ssize_t n = read(fd_, b, sizeof b);
            if (n > 0) buf_.append(b, size_t(n));
        }
    }

private:
    fs::path path_;
    int fd_ = -1;
    std::string buf_;
};

bool read_png(const std::string &path, pc::image &img) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    img.width = int(png_get_image_width(png, info));
    img.height = int(png_get_image_height(png, info));
    bool rgb = png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8;
    img.rgb.resize(size_t(img.width * img.height * 3));
    if (rgb)
        for (int y = 0; y < img.height; ++y) png_read_row(png, img.pixel(0, y), nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return rgb;
}

// pcshot's PNG of `program` waiting for a key: `options` are pcshot's
// options (--no-cursor) and the keys typed first.
pc::image pcshot(const fs::path &dir, const std::vector<std::string> &options, const std::vector<std::string> &program) {
    std::string png = (dir / "shot.png").string();
    std::vector<std::string> args{(program_dir() / "pcshot").string(), "-C", dir.string()};
    std::string script;
    for (const auto &o : options) {
        if (o.starts_with("--"))
            args.push_back(o);
        else
            script += o + " ";
    }
    args.push_back(script + "shot:" + png);
    args.insert(args.end(), program.begin(), program.end());
    pid_t pid = spawn(args, {});
    EXPECT_EQ(wait_exit(pid, 60s), 0) << "pcshot";
    pc::image img;
    EXPECT_TRUE(read_png(png, img)) << png;
    fs::remove(png);
    return img;
}

// What the window shows for `frame`: the 4:3 area of the window, centred on
// black, scaled from the frame.
std::vector<uint32_t> shown(const pc::image &frame, int w, int h) {
    std::vector<uint32_t> out(size_t(w) * size_t(h), 0);
    auto plan = pc::window::make_plan(frame.width, frame.height, pc::fit_4_3(w, h));
    pc::window::scale(frame, plan, 0, 0, frame.width, frame.height, out.data(), w);
    return out;
}

// The PC's own frame in pcshot's picture of mode 0x13 (640 x 480, each pixel
// blown up from 320 x 200); the PNG must be exactly that frame blown up.
pc::image native_picture(const pc::image &png) {
    pc::image native{pc::graphics_width, pc::graphics_height, {}};
    native.rgb.resize(size_t(native.width * native.height * 3));
    for (int r = 0; r < native.height; ++r)
        for (int x = 0; x < native.width; ++x)
            std::memcpy(native.pixel(x, r), png.pixel(x * png.width / native.width, (r * png.height + native.height - 1) / native.height), 3);
    EXPECT_EQ(pc::scale_nearest(native, png.width, png.height).rgb, png.rgb);
    return native;
}

auto shows(const pc::image &frame) {
    return [&frame](const std::vector<uint32_t> &px, int w, int h) { return px == shown(frame, w, h); };
}

std::string probe() { return (program_dir() / "window_probe").string(); }

#define SKIP_WITHOUT_X(x) \
    if (!(x).failure().empty()) GTEST_SKIP() << (x).failure()

TEST(window_pixels, text_with_its_blink_phases_and_cursor_as_pcshot_draws_them) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    std::vector<std::string> program{probe(), "-", "text"};
    struct phase {
        const char *name;
        std::vector<std::string> options;
    };
    const phase phases[] = {{"cursor, text shown", {}},
                            {"no cursor, text shown", {"--no-cursor"}},
                            {"cursor, text dark", {"--blink-off"}},
                            {"no cursor, text dark", {"--no-cursor", "--blink-off"}}};
    std::vector<pc::image> expected;
    for (const auto &p : phases) expected.push_back(pcshot(dir.path, p.options, program));
    ASSERT_EQ(expected[0].width, 720);
    ASSERT_EQ(expected[0].height, 400);
    ASSERT_NE(expected[0].rgb, expected[1].rgb) << "the cursor is drawn";
    ASSERT_NE(expected[0].rgb, expected[2].rgb) << "the blinking cells are drawn";

    window_run w(x, dir.path, program);
    ASSERT_NE(w.window, 0u);
    // The window turns through every phase; each is the PNG, scaled.
    for (size_t i = 0; i < std::size(phases); ++i)
        EXPECT_TRUE(x.wait_pixels(w.window, shows(expected[i]))) << phases[i].name;
}

// The blink's clock: the VGA's phases, then steady after the timeout without
// a key (so a waiting window has no timer), and blinking again from the
// shown phase at the next key.
TEST(window_blink, turns_at_the_vgas_pace_stops_after_the_timeout_and_starts_again_at_a_key) {
    using namespace std::chrono;
    using pc::window::blink_clock;
    auto t0 = steady_clock::now();
    blink_clock b(t0, seconds(10));
    struct at {
        milliseconds t;
        bool cursor, text;
    };
    for (auto [t, cursor, text] : {at{0ms, true, true}, at{140ms, false, true}, at{270ms, true, false}, at{400ms, false, false},
                                   at{540ms, true, true}})
        EXPECT_EQ(std::pair(b.cursor_shown(t0 + t), b.text_shown(t0 + t)), std::pair(cursor, text)) << t.count() << " ms";

    // Every turn is a wake-up: 75 of them in 10 s (the last one the stop), then none.
    int turns = 0;
    bool cursor = true;
    for (auto t = t0; auto next = b.next_turn(t); t = *next) {
        ASSERT_GT(*next, t);
        if (!b.stopped(*next)) EXPECT_NE(b.cursor_shown(*next), cursor) << "turn " << turns;
        cursor = b.cursor_shown(*next);
        ++turns;
    }
    EXPECT_EQ(turns, 75);
    auto late = t0 + seconds(10) + 70ms;  // in a phase that would hide the cursor
    EXPECT_TRUE(b.stopped(late));
    EXPECT_TRUE(b.cursor_shown(late) && b.text_shown(late));
    EXPECT_FALSE(b.next_turn(late + hours(1)));

    b.input(late);
    EXPECT_FALSE(b.stopped(late));
    EXPECT_TRUE(b.cursor_shown(late) && b.text_shown(late)) << "nothing changes at the key";
    auto next = b.next_turn(late);
    ASSERT_TRUE(next);
    EXPECT_EQ(duration_cast<microseconds>(*next - late).count(), 133334);
    EXPECT_FALSE(b.cursor_shown(*next));
    // A key while it blinks keeps the phase and puts the stop off.
    b.input(late + seconds(9));
    EXPECT_FALSE(b.stopped(late + seconds(18)));
    EXPECT_TRUE(b.stopped(late + seconds(19)));
}

// A key changes one cell: the window draws only what changed, and shows the
// same as a picture of the whole screen.
TEST(window_pixels, a_changed_cell_shows_as_pcshot_draws_the_whole_screen) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    std::vector<std::string> program{probe(), "-", "quiet"};
    pc::image after_b = pcshot(dir.path, {"b"}, program), after_c = pcshot(dir.path, {"b", "c"}, program);
    ASSERT_NE(after_b.rgb, after_c.rgb);
    window_run w(x, dir.path, program);
    ASSERT_NE(w.window, 0u);
    x.key({}, XK_b);
    EXPECT_TRUE(x.wait_pixels(w.window, shows(after_b)));
    x.key({}, XK_c);
    EXPECT_TRUE(x.wait_pixels(w.window, shows(after_c)));
}

TEST(window_pixels, the_picture_at_4_3_centred_on_black_in_any_window_size) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    std::vector<std::string> program{probe(), "-", "picture"};
    pc::image expected = native_picture(pcshot(dir.path, {}, program));
    window_run w(x, dir.path, program);
    ASSERT_NE(w.window, 0u);
    EXPECT_TRUE(x.wait_pixels(w.window, shows(expected)));
    struct size {
        int w, h;
    };
    for (size s : {size{1000, 500}, size{400, 700}, size{1200, 900}}) {
        x.resize(w.window, s.w, s.h);
        EXPECT_TRUE(x.wait_pixels(w.window, [&](const std::vector<uint32_t> &px, int pw, int ph) {
            return pw == s.w && ph == s.h && px == shown(expected, pw, ph);
        })) << s.w << " x " << s.h;
    }
}

// The main menu at 19,200 bits a second (2,973 bytes: 1.5 s): the window
// shows it arriving, part after part, and at its end pcshot's picture.
TEST(window_pixels, at_a_line_speed_the_menu_arrives_in_steps_and_ends_as_pcshots_picture) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    fs::create_symlink(program_dir() / "menu.com", dir.path / "menu.com");
    fs::copy_file(fs::path(ZM_ISSUE_DIR) / "main.mnu", dir.path / "main.mnu");
    std::vector<std::string> program{"./menu.com", "main.mnu"};
    std::vector<pc::image> ends;  // the cursor's and the blinking text's phases
    for (auto options : std::vector<std::vector<std::string>>{{}, {"--no-cursor"}, {"--blink-off"}, {"--no-cursor", "--blink-off"}})
        ends.push_back(pcshot(dir.path, options, program));
    auto lit = [](const std::vector<uint32_t> &px) { return std::count_if(px.begin(), px.end(), [](uint32_t p) { return p != 0; }); };
    auto at_end = [&](const std::vector<uint32_t> &px, int w, int h) {
        return std::any_of(ends.begin(), ends.end(), [&](const pc::image &e) { return px == shown(e, w, h); });
    };
    long all = lit(shown(ends[1], 720, 540));

    auto start = std::chrono::steady_clock::now();
    window_run w(x, dir.path, program, {"--baud", "19200"});
    ASSERT_NE(w.window, 0u);
    std::vector<long> steps;  // lit pixels of each state seen on the way
    EXPECT_TRUE(x.wait_pixels(w.window, [&](const std::vector<uint32_t> &px, int pw, int ph) {
        if (at_end(px, pw, ph)) return true;
        long n = lit(px);
        if (n > 0 && n < all * 9 / 10 && (steps.empty() || steps.back() != n)) steps.push_back(n);
        return false;
    })) << "pcshot's picture at the end";
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_GE(steps.size(), 3u) << "seen on its way";
}

struct typed {
    std::vector<unsigned long> mods;  // keysyms held
    unsigned long key;
    const char *word;  // what the program reads, as the probe reports it
};

// Each key typed through XTest on a window on `layout`, and its key word.
void expect_words(const std::string &layout, const std::vector<typed> &table) {
    x_display x(layout);
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    key_report report(dir.path);
    window_run w(x, dir.path, {probe(), report.path(), "text"});
    ASSERT_NE(w.window, 0u);
    ASSERT_EQ(report.line(), "ready");
    for (const auto &t : table) {
        x.key(t.mods, t.key);
        EXPECT_EQ(report.line(), t.word) << XKeysymToString(t.key);
    }
}

TEST(window_keys, reach_the_program_as_pc_key_words) {
    expect_words("us", {
        {{}, XK_a, "1e61"},
        {{XK_Shift_L}, XK_a, "1e41"},
        {{XK_Control_L}, XK_c, "2e03"},
        {{XK_Alt_L}, XK_x, "2d00"},
        {{}, XK_1, "0231"},
        {{XK_Shift_L}, XK_1, "0221"},
        {{}, XK_space, "3920"},
        {{}, XK_Return, "1c0d"},
        {{}, XK_Escape, "011b"},
        {{}, XK_BackSpace, "0e08"},
        {{}, XK_Tab, "0f09"},
        {{XK_Shift_L}, XK_Tab, "0f00"},
        {{}, XK_F1, "3b00"},
        {{XK_Shift_L}, XK_F1, "5400"},
        {{XK_Control_L}, XK_F5, "6200"},
        {{XK_Alt_L}, XK_F10, "7100"},
        {{}, XK_F12, "8600"},
        {{XK_Shift_L}, XK_F12, "8800"},
        {{}, XK_Up, "4800"},
        {{}, XK_Down, "5000"},
        {{XK_Control_L}, XK_Left, "7300"},
        {{}, XK_Right, "4d00"},
        {{}, XK_Home, "4700"},
        {{}, XK_Next, "5100"},
        {{}, XK_Delete, "5300"},
        {{}, XK_KP_End, "4f00"},             // the keypad's 1 with Num Lock off
        {{XK_Control_L}, XK_Pause, "0000"},  // Ctrl-Break
        {{XK_Control_L}, XK_Scroll_Lock, "0000"},  // Ctrl-Break too
        {{XK_Alt_R}, XK_q, "1000"},          // right Alt is Alt on this layout
    });
}

// A German layout: AltGr characters and letters of the layout, in code page 437.
TEST(window_keys, a_layouts_altgr_characters_arrive_in_code_page_437) {
    expect_words("de", {
        {{XK_ISO_Level3_Shift}, XK_q, "1040"},  // AltGr+Q: @ on the Q key
        {{XK_ISO_Level3_Shift}, XK_7, "087b"},  // AltGr+7: {
        {{}, XK_odiaeresis, "2794"},            // the key right of L: o with diaeresis
        {{}, XK_z, "157a"},                     // Z where the US keyboard has Y
    });
}

TEST(window_keys, the_middle_button_types_the_primary_selection) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    key_report report(dir.path);
    x.own_selections("unused", "Hi\xC3\xA9\xE2\x82\xAC\r\n");  // é is in code page 437, the euro sign is not
    window_run w(x, dir.path, {probe(), report.path(), "text"});
    ASSERT_NE(w.window, 0u);
    ASSERT_EQ(report.line(), "ready");
    x.middle_click(w.window);
    for (const char *word : {"2348", "1769", "0082", "1c0d"}) EXPECT_EQ(report.line(), word);
}

TEST(window_run, ends_with_the_programs_code_after_a_key_showing_it_in_the_title) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    key_report report(dir.path);
    window_run w(x, dir.path, {probe(), report.path(), "text"});
    ASSERT_NE(w.window, 0u);
    ASSERT_EQ(report.line(), "ready");
    x.key({XK_Alt_L}, XK_q);
    EXPECT_EQ(report.line(), "1000");
    EXPECT_TRUE(x.wait_title(w.window, "ended with exit code 7")) << x.title(w.window);
    EXPECT_EQ(w.wait_exit(100ms), -1) << "the last screen stays";
    x.key({}, XK_space);
    EXPECT_EQ(w.wait_exit(), 7);
}

// The beep goes to SDL's audio; on this machine's X server without a sound
// device it is silent, and the run goes on.
TEST(window_run, the_bell_without_a_sound_device_is_silent) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    key_report report(dir.path);
    window_run w(x, dir.path, {probe(), report.path(), "bell"});
    ASSERT_NE(w.window, 0u);
    ASSERT_EQ(report.line(), "ready");
    x.key({}, XK_a);
    EXPECT_EQ(report.line(), "1e61");
    x.key({XK_Alt_L}, XK_q);
    EXPECT_EQ(report.line(), "1000");
    EXPECT_TRUE(x.wait_title(w.window, "ended with exit code 7"));
    x.key({}, XK_space);
    EXPECT_EQ(w.wait_exit(), 7);
}

// A hang-up of pcwindow itself (its terminal closed) ends the run as closing
// the window does.
TEST(window_run, a_hang_up_of_pcwindow_ends_the_programs_on_it) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    key_report report(dir.path);
    window_run w(x, dir.path, {probe(), report.path(), "text"});
    ASSERT_NE(w.window, 0u);
    ASSERT_EQ(report.line(), "ready");
    kill(w.pid(), SIGHUP);
    EXPECT_EQ(w.wait_exit(), 128 + SIGHUP) << "the program's own end, by the hang-up";
    EXPECT_TRUE(zm_test::no_processes_in(dir.path));
}

std::string answer(int i, size_t length) {
    std::string a = "Answer " + std::to_string(i) + ":";
    for (size_t k = 0; a.size() < length; ++k) a += char('a' + (k * 7 + size_t(i)) % 26);
    return a;
}

void install_form(const fs::path &dir) { fs::create_symlink(program_dir() / "quor", dir / "quor.exe"); }

// All twelve answers and the Y in one paste of 1,000 characters, typed in at
// the form's pace.
TEST(window_paste, a_thousand_characters_land_whole_in_the_application) {
    x_display x;
    SKIP_WITHOUT_X(x);
    temp_dir dir;
    install_form(dir.path);
    std::string clip;
    std::vector<std::string> answers;
    for (int i = 0; i < 12; ++i) {
        answers.push_back(answer(i, i < 11 ? 82 : 1000 - 11 * 83 - 1 - 2));
        clip += answers.back() + "\n";
    }
    clip += "Y\n";
    ASSERT_EQ(clip.size(), 1000u);
    x.own_selections(clip, "");
    window_run w(x, dir.path, {"./quor.exe"});
    ASSERT_NE(w.window, 0u);
    x.key({XK_Control_L, XK_Shift_L}, XK_v);
    x.key({}, XK_space);  // after the paste: the form's closing key
    EXPECT_TRUE(x.wait_title(w.window, "ended with exit code 0", 60s)) << x.title(w.window);
    std::ifstream f(dir.path / "QUORVEL.APP", std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    for (const auto &a : answers) EXPECT_NE(ss.str().find("[" + a + "]"), std::string::npos) << a;
    x.key({}, XK_space);
    EXPECT_EQ(w.wait_exit(), 0);
}

// The window closed while the reader runs the form, or the X server gone
// (killed, its machine shut down): every program of the run ends, as after a
// hang-up, and pcwindow with them.
TEST(window_run, ended_while_the_form_runs_leaves_nothing_running) {
    struct end_case {
        const char *name;
        void (*end)(x_display &, Window);
        int code;  // pcwindow's
    };
    const end_case cases[] = {
        {"the window closed", [](x_display &x, Window w) { x.close(w); }, 128 + SIGHUP},  // the reader's, as on a hang-up
        {"the X server gone", [](x_display &x, Window) { x.kill_server(); }, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        x_display x;
        SKIP_WITHOUT_X(x);
        temp_dir dir;
        for (const auto &e : fs::directory_iterator(ZM_ISSUE_DIR)) fs::copy(e.path(), dir.path / e.path().filename());
        // Each key goes in once its screen is up (the reader drops keys typed
        // before it starts).
        std::vector<std::string> reader{"./reader"};
        pc::image title = native_picture(pcshot(dir.path, {}, reader));
        pc::image menu[2] = {pcshot(dir.path, {"space"}, reader), pcshot(dir.path, {"--no-cursor", "space"}, reader)};
        pc::image form[2] = {pcshot(dir.path, {"space", "e"}, reader), pcshot(dir.path, {"--no-cursor", "space", "e"}, reader)};
        auto shows_either = [](const pc::image (&frames)[2]) {
            return [&frames](const std::vector<uint32_t> &px, int w, int h) {
                return px == shown(frames[0], w, h) || px == shown(frames[1], w, h);
            };
        };
        window_run w(x, dir.path, reader);
        ASSERT_NE(w.window, 0u);
        ASSERT_TRUE(x.wait_pixels(w.window, shows(title)));
        x.key({}, XK_space);
        ASSERT_TRUE(x.wait_pixels(w.window, shows_either(menu)));
        x.key({}, XK_e);
        ASSERT_TRUE(x.wait_pixels(w.window, shows_either(form)));
        x.key({}, XK_x);
        c.end(x, w.window);
        EXPECT_EQ(w.wait_exit(), c.code);
        EXPECT_TRUE(zm_test::no_processes_in(dir.path));
        EXPECT_TRUE(fs::exists(dir.path / "QUORVEL.APP"));
    }
}

}  // namespace
