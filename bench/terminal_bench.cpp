// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host's costs beside their limits: the bytes and time of a full
// redraw and of a one-cell change, beside the least bytes the same screen
// needs; the time from a change on the PC to the terminal's write, beside a
// pty's own round trip; the CPU of a program that waits for a key; the bytes
// of a menu pass that leaves the screen as it was; a paste's keys per second;
// a program's start until its whole picture has reached the terminal, beside
// DOSBox's start until its autoexec runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_usage.h"
#include "host.h"
#include "terminal/colour.h"
#include "terminal/picture.h"
#include "pc.h"
#include "terminal/screen_writer.h"

extern char **environ;

namespace {

using namespace pc::term;

// A menu-like screen: a frame, runs of text in a few colours, blanks.
pc::snapshot menu_screen() {
    pc::snapshot s;
    for (int i = 0; i < 256; ++i) s.dac[i] = pc::vga_default_colour(uint8_t(i));
    for (int i = 0; i < 64; ++i) s.dac[i] = {uint8_t((i >> 2 & 1) * 42 + (i >> 5 & 1) * 21), uint8_t((i >> 1 & 1) * 42 + (i >> 4 & 1) * 21), uint8_t((i & 1) * 42 + (i >> 3 & 1) * 21)};
    const char *words = "Zephrin Monthly  the disk magazine of the bulletin board scene  ";
    for (int r = 0; r < pc::text_rows; ++r)
        for (int c = 0; c < pc::text_columns; ++c) {
            bool edge = r == 2 || r == 22 || c == 3 || c == 76;
            uint8_t ch = edge ? 0xCD : uint8_t(words[(r * 7 + c) % 64]);
            uint8_t attr = edge ? 0x1B : (c / 12 % 3 == 0 ? 0x1F : c / 12 % 3 == 1 ? 0x1E : 0x17);
            s.text[r][c] = {ch, attr};
        }
    s.cursor_row = 23;
    s.cursor_col = 10;
    return s;
}

// The SGR that turns the pen of `from` into that of `to` (all of it when
// `from` is null), with just the parts that change.
std::string sgr_change(const term_cell *from, const term_cell &to, colour_converter conv) {
    std::string params;
    auto add = [&](auto &&fn) {
        if (!params.empty()) params += ';';
        fn();
    };
    if (!from || from->blink != to.blink) add([&] { params += to.blink ? "5" : "25"; });
    if (!from || !(conv(from->fg, from->pc_fg) == conv(to.fg, to.pc_fg)))
        add([&] { append_sgr_colour(params, conv(to.fg, to.pc_fg), false); });
    if (!from || !(conv(from->bg, from->pc_bg) == conv(to.bg, to.pc_bg)))
        add([&] { append_sgr_colour(params, conv(to.bg, to.pc_bg), true); });
    return params.empty() ? "" : "\e[" + params + "m";
}

std::string cup(int row, int col) { return "\e[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H"; }

// The least bytes: every glyph once, an SGR only where the colours change
// (with just the parts that change), a CR LF between rows, one home.
size_t least_bytes(const frame &f, colour_depth depth) {
    colour_converter conv = converter_for(depth);
    std::string out = "\e[H";
    const term_cell *prev = nullptr;
    for (int r = 0; r < pc::text_rows; ++r) {
        if (r) out += "\r\n";
        for (int c = 0; c < pc::text_columns; ++c) {
            const term_cell &t = f.cells[r][c];
            out += sgr_change(prev, t, conv);
            append_glyph(out, t.glyph);
            prev = &t;
        }
    }
    return out.size();
}

void full_redraw(benchmark::State &state) {
    auto depth = colour_depth(state.range(0));
    pc::snapshot s = menu_screen();
    auto f = std::make_unique<frame>();
    text_frame(s, *f);
    screen_writer w(depth);
    std::string out;
    for (auto _ : state) {
        w.invalidate();
        out.clear();
        w.draw(*f, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    state.counters["least_bytes"] = double(least_bytes(*f, depth));
}
BENCHMARK(full_redraw)->Arg(int(colour_depth::direct))->Arg(int(colour_depth::indexed256))->Arg(int(colour_depth::basic16));

void one_cell_change(benchmark::State &state) {
    pc::snapshot s = menu_screen();
    auto a = std::make_unique<frame>(), b = std::make_unique<frame>();
    text_frame(s, *a);
    s.text[12][40] = {'#', 0x4F};
    text_frame(s, *b);
    screen_writer w(colour_depth::direct);
    std::string out;
    w.draw(*a, out);
    bool flip = false;
    for (auto _ : state) {
        out.clear();
        w.draw(flip ? *a : *b, out);
        flip = !flip;
        benchmark::DoNotOptimize(out.data());
    }
    out.clear();
    w.draw(*a, out);
    out.clear();
    w.draw(*b, out);
    // At least: move there, the colours that differ from its neighbour's, the
    // glyph, the cursor back.
    std::string least = cup(12, 40) + sgr_change(&a->cells[12][39], b->cells[12][40], converter_for(colour_depth::direct));
    append_glyph(least, b->cells[12][40].glyph);
    least += cup(b->cursor.row, b->cursor.col);
    state.counters["bytes"] = double(out.size());
    state.counters["least_bytes"] = double(least.size());
}
BENCHMARK(one_cell_change);

// terminal_idle's picture: a colour table and every pixel in a pattern of all 256 colours.
pc::snapshot picture_screen() {
    pc::snapshot s;
    s.mode = pc::mode_graphics_256;
    for (int c = 0; c < 256; ++c) s.dac[c] = {uint8_t(c & 63), uint8_t((c >> 2) & 63), uint8_t(63 - (c & 63))};
    for (int y = 0; y < pc::graphics_height; ++y)
        for (int x = 0; x < pc::graphics_width; ++x) s.framebuffer[y * pc::graphics_width + x] = uint8_t((x ^ y) & 0xFF);
    return s;
}

// The picture made into the terminal's bytes: sixel at 800 x 500 (the cells of
// start_to_picture's terminal), kitty's PNG of the 320 x 200 pixels.
void picture_encode(benchmark::State &state) {
    pc::snapshot s = picture_screen();
    bool sixel = state.range(0) != 0;
    std::string out;
    for (auto _ : state) {
        out.clear();
        if (sixel)
            encode_sixel(s, {800, 500}, out);
        else if (!encode_kitty(s, out)) {
            state.SkipWithError("not encoded");
            break;
        }
    }
    state.counters["bytes"] = double(out.size());
}
BENCHMARK(picture_encode)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// One read of what the master has, waiting up to `timeout_ms`; false if nothing came.
bool read_more(int master, std::string &seen, int timeout_ms) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
    return true;
}

// Reads the master until `needle` went by; false after a second without output.
bool read_until(int master, std::string &seen, std::string_view needle) {
    while (seen.find(needle) == std::string::npos)
        if (!read_more(master, seen, 1000)) return false;
    return true;
}

// A terminal host on a pty of its own, in this process, with nobody
// answering its questions (it starts after its wait).
struct hosted {
    int master = -1, slave = -1;
    pc::machine m = pc::machine::create();
    std::unique_ptr<pc::host> host;
    std::string seen;
    hosted() {
        setenv("TERM", "xterm-256color", 1);
        setenv("COLORTERM", "truecolor", 1);
        winsize ws{25, 80, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
        host = pc::start_terminal_host(m, slave, slave);
        if (host) read_until(master, seen, "\e[?7l");
    }
    ~hosted() {
        if (host) {
            std::thread drain([&] {
                // The terminal given back, then the last screen drawn below
                // (off the alternate screen): read until all is out.
                std::string rest;
                if (read_until(master, rest, "\e[?7h"))
                    while (read_more(master, rest, 200)) {
                    }
            });
            host->finish();
            drain.join();
        }
        close(master);
        close(slave);
    }
    // Everything written so far, read without waiting.
    void read_all() {
        while (read_more(master, seen, 0)) {
        }
    }
};

// nullptr, and the benchmark skipped, when there is no pty or no host.
std::unique_ptr<hosted> start_hosted(benchmark::State &state) {
    auto h = std::make_unique<hosted>();
    if (h->host) return h;
    state.SkipWithError("no terminal host");
    return nullptr;
}

// A key to a program that shows it and waits for the next: from the key until
// the cell's bytes come out of the terminal's master side. (A change that no
// key wait follows is drawn at the frame pace, 16 ms at most.)
void change_to_terminal(benchmark::State &state) {
    auto started = start_hosted(state);
    if (!started) return;
    hosted &h = *started;
    std::thread program([&] {
        for (uint16_t k; (k = h.m.read_key()) != 0x011B;) h.m.write_cell(5, 5, {pc::key_char(k), 0x1F});
    });
    uint8_t ch = 'a';
    for (auto _ : state) {
        h.seen.clear();
        h.m.push_key(uint16_t(ch));
        if (!read_until(h.master, h.seen, std::string(1, char(ch)))) {
            state.SkipWithError("nothing drawn");
            break;
        }
        ch = ch == 'z' ? 'a' : uint8_t(ch + 1);
    }
    h.m.push_key(0x011B);
    program.join();
}
BENCHMARK(change_to_terminal)->UseRealTime();

// The limit: a few bytes written to the pty's slave, read from its master.
void pty_write_to_read(benchmark::State &state) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::string seen;
    for (auto _ : state) {
        seen.clear();
        [[maybe_unused]] ssize_t n = write(slave, "\e[6;6Hx", 7);
        read_until(master, seen, "x");
    }
    close(master);
    close(slave);
}
BENCHMARK(pty_write_to_read)->UseRealTime();

// A menu pass that clears the screen and draws the same menu again, then
// waits for a key: the bytes the terminal gets for it (only the pass number
// on the last row changes).
void unchanged_menu_pass(benchmark::State &state) {
    auto started = start_hosted(state);
    if (!started) return;
    hosted &h = *started;
    std::atomic<bool> done{false};
    std::thread program([&] {
        for (int pass = 0; !done; ++pass) {
            h.m.scroll_up(0, 0, pc::text_rows - 1, pc::text_columns - 1, 0, 0x1F);
            for (int row = 2; row < 20; row += 2) {
                std::string item = "  Menu choice " + std::to_string(row) + "  ";
                for (size_t i = 0; i < item.size(); ++i) h.m.write_cell(row, 10 + int(i), {uint8_t(item[i]), 0x4E});
            }
            std::string n = "pass " + std::to_string(pass % 10);
            for (size_t i = 0; i < n.size(); ++i) h.m.write_cell(24, int(i), {uint8_t(n[i]), 0x1F});
            h.m.read_key();
        }
    });
    read_until(h.master, h.seen, "pass 0");
    size_t bytes = 0;
    int pass = 1;
    for (auto _ : state) {
        h.seen.clear();
        h.m.push_key(0x1C0D);
        if (!read_until(h.master, h.seen, "\x1b[25;6H" + std::to_string(pass % 10)) &&
            h.seen.find(std::to_string(pass % 10)) == std::string::npos) {
            state.SkipWithError("the pass was not drawn");
            break;
        }
        // The program waits again once its frame is out: what else came.
        while (!h.m.idle()) h.m.wait_for_waiter(h.m.wait_seq(), 10);
        h.read_all();
        bytes += h.seen.size();
        ++pass;
    }
    state.counters["bytes_per_pass"] = benchmark::Counter(double(bytes) / double(state.iterations()));
    done = true;
    h.m.push_key(0x1C0D);
    program.join();
}
BENCHMARK(unchanged_menu_pass)->UseRealTime();

// A bracketed paste of 4,000 characters into a program reading keys: keys
// per second, and how many were lost (must be 0).
void paste_throughput(benchmark::State &state) {
    auto started = start_hosted(state);
    if (!started) return;
    hosted &h = *started;
    constexpr int count = 4000;
    std::string paste = "\e[200~";
    for (int i = 0; i < count; ++i) paste += char('a' + i % 26);
    paste += "\e[201~";
    long lost = 0;
    int flags = fcntl(h.master, F_GETFL);
    fcntl(h.master, F_SETFL, flags | O_NONBLOCK);
    for (auto _ : state) {
        int got = 0;
        bool in_order = true;
        std::thread program([&] {
            for (int i = 0; i < count; ++i) in_order &= pc::key_char(h.m.read_key()) == uint8_t('a' + i % 26), ++got;
        });
        std::string_view rest = paste;
        while (!rest.empty()) {
            pollfd p{h.master, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 1000) <= 0) break;
            if (p.revents & POLLIN) h.read_all();
            if (p.revents & POLLOUT) {
                ssize_t n = write(h.master, rest.data(), rest.size());
                if (n > 0) rest.remove_prefix(size_t(n));
            }
        }
        program.join();
        lost += count - got + (in_order ? 0 : 1);
    }
    fcntl(h.master, F_SETFL, flags);
    state.counters["keys_per_s"] = benchmark::Counter(double(count) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lost"] = benchmark::Counter(double(lost));
}
BENCHMARK(paste_throughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// `path` (with `arg`, if any; in `dir`, if given) as the first program on a
// new pty of this size, in a session of its own; its pid (-1 if it did not
// start) and the pty's master in `master`.
pid_t spawn_first(const std::string &path, const char *arg, const char *dir, winsize ws, int &master) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    std::string slave = ptsname(master);
    ioctl(master, TIOCSWINSZ, &ws);
    std::string path_s = path, arg_s = arg ? arg : "";
    char *argv[] = {path_s.data(), arg ? arg_s.data() : nullptr, nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    if (dir) posix_spawn_file_actions_addchdir_np(&fa, dir);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    setenv("TERM", "xterm-256color", 1);
    unsetenv("ZEPHRIN_PC");
    for (const char *ssh : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) unsetenv(ssh);  // a local terminal
    pid_t pid = -1;
    int r = posix_spawn(&pid, path.c_str(), &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return r == 0 ? pid : -1;
}

pid_t spawn_terminal_idle(const char *arg, winsize ws, int &master) {
    return spawn_first((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "terminal_idle").string(), arg,
                       nullptr, ws, master);
}

// What shows the picture: terminal_idle drawing one of every colour, or the
// reader showing the issue's title picture.
enum class picture_program { probe, reader };

// A program's start until the whole of its picture has reached the
// terminal: the spawn, the host's questions answered at once (as a VT220 with
// sixel graphics: the picture is one sixel image) or never (a terminal that
// answers nothing: the picture in block symbols, one frame), the picture
// drawn one service a pixel, and what goes out once the program waits.
// Milliseconds, or a negative number with `why` set; in `asked_ms` (if
// given), when the last question had come out.
double picture_start_ms(picture_program program, const char *&why, bool answered = true, double *asked_ms = nullptr) {
    winsize ws{30, 100, 1000, 600};  // 10 x 20 pixel cells
    auto t0 = std::chrono::steady_clock::now();
    int master = -1;
    pid_t pid = program == picture_program::probe
                    ? spawn_terminal_idle("picture", ws, master)
                    : spawn_first(std::string(ZM_ISSUE_DIR) + "/reader", nullptr, ZM_ISSUE_DIR, ws, master);
    if (pid < 0) {
        why = "the program did not start";
        return -1;
    }
    std::string seen;
    read_until(master, seen, "\e[c");
    if (asked_ms) *asked_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    [[maybe_unused]] ssize_t n = answered ? write(master, "\e[?62;4c", 8) : 0;
    // The picture's DCS is the first after the questions (one of which is a
    // DCS too); block symbols come in one frame (synchronized output).
    size_t from = seen.size();
    bool complete = false;
    for (;;) {
        if (answered) {
            size_t dcs = seen.find("\eP", from);
            complete = dcs != std::string::npos && seen.find("\e\\", dcs) != std::string::npos;
        } else {
            size_t block = seen.find("\xe2\x96", from);
            complete = block != std::string::npos && seen.find("\e[?2026l", block) != std::string::npos;
        }
        if (complete || !read_more(master, seen, 2000)) break;
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (program == picture_program::probe)
        n = write(master, "x", 1);
    else
        kill(pid, SIGTERM);  // the reader leaves its title on a key for its menu
    std::string rest;  // to the end: the last screen comes after the terminal is given back
    while (read_more(master, rest, 2000)) {
    }
    waitpid(pid, nullptr, 0);
    close(master);
    if (!complete) why = "no picture";
    return complete ? ms : -1;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t h = v.size() / 2;
    return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// The machine's load average over the last minute.
double load_average() {
    std::ifstream f("/proc/loadavg");
    double load = 0;
    f >> load;
    return load;
}

void start_to_picture(benchmark::State &state) {
    auto program = picture_program(state.range(0));
    bool answered = state.range(1) != 0;
    std::vector<double> times, asked;
    for (auto _ : state) {
        const char *why = nullptr;
        double asked_ms = 0, ms = picture_start_ms(program, why, answered, &asked_ms);
        if (ms < 0) {
            state.SkipWithError(why);
            break;
        }
        state.SetIterationTime(ms / 1000);
        times.push_back(ms);
        asked.push_back(asked_ms);
    }
    state.counters["median_ms"] = median(times);
    state.counters["asked_ms"] = median(asked);
    state.counters["load"] = load_average();
}
BENCHMARK(start_to_picture)
    ->ArgNames({"reader", "answered"})
    ->Args({int(picture_program::probe), 1})
    ->Args({int(picture_program::reader), 1})
    ->Args({int(picture_program::probe), 0})
    ->Args({int(picture_program::reader), 0})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

// The limit of the picture's way to the terminal: its sixel bytes written to
// a pty's slave and read from its master, nothing else.
void picture_through_pty(benchmark::State &state) {
    std::string picture;
    encode_sixel(picture_screen(), {800, 500}, picture);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no pty");
        return;
    }
    termios t{};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    for (auto _ : state) {
        std::thread writer([&] {
            for (std::string_view rest = picture; !rest.empty();) {
                ssize_t n = write(slave, rest.data(), rest.size());
                if (n <= 0) break;
                rest.remove_prefix(size_t(n));
            }
        });
        size_t got = 0;
        char buf[65536];
        while (got < picture.size()) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got += size_t(n);
        }
        writer.join();
    }
    state.counters["bytes"] = double(picture.size());
    close(master);
    close(slave);
}
BENCHMARK(picture_through_pty)->Unit(benchmark::kMillisecond)->UseRealTime();

// DOSBox (Debian's), started as a person starts it to run a DOS program, with
// nothing of ours in it: a configuration of its own in a fresh directory (no
// sound devices, SDL's dummy video and audio drivers, so that nothing is shown
// or heard), whose autoexec mounts that directory as C:, writes a line into a
// file there with the shell's own `echo` and ends DOSBox. Its start is the
// spawn until that file is closed: the moment its autoexec runs, where a DOS
// program would start and show its first screen.
class dosbox_bench {
public:
    // False (and `why`) when DOSBox cannot be run here.
    bool prepare(const char *&why) {
        program_ = find_in_path("dosbox");
        if (program_.empty()) {
            why = "dosbox is not installed (tools/install-deps --tests): no comparison with its start";
            return false;
        }
        std::string templ = (std::filesystem::temp_directory_path() / "terminal_bench_dosbox.XXXXXX").string();
        if (!mkdtemp(templ.data()) || templ.find_first_of(" \"") != std::string::npos) {
            why = "no temporary directory for DOSBox";
            return false;
        }
        dir_ = templ;
        std::filesystem::create_directory(dir_ / "c");
        std::ofstream conf(dir_ / "dosbox.conf");
        conf << "[sdl]\nfullscreen=false\noutput=surface\n"
                "[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                "[sblaster]\nsbtype=none\noplmode=none\n"
                "[gus]\ngus=false\n"
                "[midi]\nmpu401=none\nmididevice=none\n"
                "[ipx]\nipx=false\n"
                "[autoexec]\n"
                "mount c "
             << (dir_ / "c").string() << "\necho up > c:\\up.txt\nexit\n";
        return bool(conf.flush());
    }
    ~dosbox_bench() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }

    // One start: milliseconds until the autoexec ran (`exit_ms`: until DOSBox
    // ended), or negative with `why`.
    double start_ms(double &exit_ms, const char *&why) {
        std::filesystem::path c = dir_ / "c";
        std::error_code ec;
        std::filesystem::remove(c / "UP.TXT", ec);
        int watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, c.c_str(), IN_CLOSE_WRITE) < 0) {
            if (watch >= 0) close(watch);
            why = "inotify";
            return -1;
        }
        std::string conf = (dir_ / "dosbox.conf").string(), home = "HOME=" + dir_.string();
        char video[] = "SDL_VIDEODRIVER=dummy", audio[] = "SDL_AUDIODRIVER=dummy";
        char conf_flag[] = "-conf", no_console[] = "-noconsole";
        char *argv[] = {program_.data(), conf_flag, conf.data(), no_console, nullptr};
        // HOME too, so that no configuration of the person's is read.
        char *envp[] = {video, audio, home.data(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());  // it looks for its files here
        auto t0 = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int r = posix_spawn(&pid, program_.c_str(), &fa, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&fa);
        if (r != 0) {
            close(watch);
            why = "dosbox did not start";
            return -1;
        }
        bool ran = false;
        for (;;) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0) break;
            alignas(inotify_event) char buf[4096];
            ssize_t n = read(watch, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                auto *e = reinterpret_cast<inotify_event *>(buf + at);
                if (e->len && strcasecmp(e->name, "up.txt") == 0) ran = true;
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (ran) break;
        }
        auto t1 = std::chrono::steady_clock::now();
        close(watch);
        if (!ran) kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        auto t2 = std::chrono::steady_clock::now();
        if (!ran) {
            why = "dosbox's autoexec did not run";
            return -1;
        }
        exit_ms = std::chrono::duration<double, std::milli>(t2 - t0).count();
        return std::chrono::duration<double, std::milli>(t1 - t0).count();
    }

private:
    static std::string find_in_path(const char *name) {
        const char *path = std::getenv("PATH");
        std::string_view rest = path ? path : "/usr/bin:/bin";
        while (!rest.empty()) {
            size_t colon = rest.find(':');
            std::filesystem::path candidate = std::filesystem::path(rest.substr(0, colon)) / name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        }
        return {};
    }

    std::string program_;
    std::filesystem::path dir_;
};

// DOSBox's start beside ours (the reader to its title picture, and terminal_idle
// to its picture of every colour; with the host's questions answered at once
// and with no answer at all), taken in turn so that all see the same load:
// the time is DOSBox's; the counters are the medians and the ratios.
void dosbox_start(benchmark::State &state) {
    dosbox_bench dosbox;
    const char *why = nullptr;
    if (!dosbox.prepare(why)) {
        state.SkipWithError(why);
        return;
    }
    std::vector<double> theirs, ends, reader, probe, reader_silent, probe_silent;
    double load = load_average();
    for (auto _ : state) {
        double exit_ms = 0, ms = dosbox.start_ms(exit_ms, why);
        double title = ms < 0 ? ms : picture_start_ms(picture_program::reader, why);
        double all = title < 0 ? title : picture_start_ms(picture_program::probe, why);
        double title_silent = all < 0 ? all : picture_start_ms(picture_program::reader, why, false);
        double all_silent = title_silent < 0 ? title_silent : picture_start_ms(picture_program::probe, why, false);
        if (all_silent < 0) {
            state.SkipWithError(why);
            break;
        }
        state.SetIterationTime(ms / 1000);
        theirs.push_back(ms);
        ends.push_back(exit_ms);
        reader.push_back(title);
        probe.push_back(all);
        reader_silent.push_back(title_silent);
        probe_silent.push_back(all_silent);
    }
    if (theirs.empty()) return;
    double dosbox_ms = median(theirs);
    state.counters["dosbox_ms"] = dosbox_ms;
    state.counters["dosbox_to_exit_ms"] = median(ends);
    state.counters["reader_ms"] = median(reader);
    state.counters["reader_over_dosbox"] = median(reader) / dosbox_ms;
    state.counters["probe_ms"] = median(probe);
    state.counters["probe_over_dosbox"] = median(probe) / dosbox_ms;
    state.counters["reader_no_answer_ms"] = median(reader_silent);
    state.counters["reader_no_answer_over_dosbox"] = median(reader_silent) / dosbox_ms;
    state.counters["probe_no_answer_ms"] = median(probe_silent);
    state.counters["probe_no_answer_over_dosbox"] = median(probe_silent) / dosbox_ms;
    state.counters["load"] = (load + load_average()) / 2;
}
BENCHMARK(dosbox_start)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

using zm_bench::usage;
using zm_bench::usage_of;

// A program at a key wait, with its terminal host: CPU and wake-ups over
// each second (both must be 0).
void waiting_program(benchmark::State &state) {
    int master = -1;
    pid_t pid = spawn_terminal_idle(nullptr, winsize{25, 80, 0, 0}, master);
    std::string seen;
    if (pid < 0 || !read_until(master, seen, "ready")) {
        state.SkipWithError("terminal_idle did not start");
        return;
    }
    // Nobody answers the host's questions; its wait ends on its own. Let the
    // start settle before counting.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    usage total{};
    for (auto _ : state) {
        usage before = usage_of(pid);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        usage after = usage_of(pid);
        total.ticks += after.ticks - before.ticks;
        total.switches += after.switches - before.switches;
    }
    state.counters["cpu_ticks_per_s"] = benchmark::Counter(double(total.ticks) / double(state.iterations()));
    state.counters["wakeups_per_s"] = benchmark::Counter(double(total.switches) / double(state.iterations()));
    [[maybe_unused]] ssize_t n = write(master, "x", 1);
    while (read_more(master, seen, 2000)) {  // the last screen comes after the terminal is given back
    }
    waitpid(pid, nullptr, 0);
    close(master);
}
BENCHMARK(waiting_program)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
