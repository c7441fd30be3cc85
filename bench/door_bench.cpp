// SPDX-License-Identifier: GPL-3.0-or-later
// Callers of the door, many at once: each a pcdoor on a pseudo-terminal of
// the benchmark's, read by libvterm as the caller's terminal would. Reports
// the resident memory of one caller's whole run (the door, the reader and
// the article's viewer) and the time per page (PgDn or PgUp typed until the
// viewer's new status line is on the caller's screen), for one caller alone
// and for many paging at once.
//
//   door_bench [CALLERS] [PAGES] [TERM] [--telnet] [--no-sandbox]
//       defaults 100, 40, xterm-256color (ansi-bbs for the code page 437
//       profile); with --telnet each caller is a socket to `pcdoor --telnet`
//       whose client end says its terminal type and window at once and takes
//       the telnet commands out of what it reads; --no-sandbox is passed on
//       to the door.
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// Runs in one thread: start() puts a door on a pty, wait_all() polls the pty masters and feeds
// what comes into each caller's libvterm screen, and tests on that screen's text decide when a
// step is done. run() takes its callers through the menu to the article in step, adds up memory
// while they all sit there, then has page_all() time the paging. The state they share is the
// caller object, whose wanted text, send time and pages left page_all() updates as pages arrive.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Taken from the running binary, not the working directory, so the door is found wherever the
// benchmark is started from.
fs::path bin_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

struct caller {
    VTerm *vt = nullptr;
    int master = -1;
    pid_t door = -1;
    std::string want;  // on the status line, when it is there the page is done
    clock_type::time_point sent;
    // Pages still to be seen, counting the one now awaited; 0 means this caller has finished.
    int pages_left = 0;
    // True when the key last typed was PgDn, false for PgUp.
    bool down = true;

    ~caller() {
        // The test matters: kill() with -1 would signal every process this user may signal. The
        // master stays open until the door has been waited for.
        if (door > 0) {
            kill(door, SIGTERM);
            waitpid(door, nullptr, 0);
        }
        if (master >= 0) close(master);
        if (vt) vterm_free(vt);
    }

    std::string row(int r) const {
        char buf[512];
        VTermRect rect{r, r + 1, 0, 80};
        size_t n = vterm_screen_get_text(vterm_obtain_screen(vt), buf, sizeof buf, rect);
        return std::string(buf, n);
    }
    bool screen_has(const std::string &s) const {
        for (int r = 0; r < 25; ++r)
            if (row(r).find(s) != std::string::npos) return true;
        return false;
    }
    void type(std::string_view s) const { [[maybe_unused]] ssize_t n = write(master, s.data(), s.size()); }
    size_t bytes = 0;  // read from the door so far
    // Telnet: where the input is in a command (0 in the text, 1 after IAC,
    // 2 before the option byte, 3 in a subnegotiation, 4 after its IAC).
    bool telnet = false;
    int command = 0;
    std::string text;
    // Reads what is there; false when the line is gone.
    bool pump() {
        char buf[65536];
        for (;;) {
            ssize_t r = read(master, buf, sizeof buf);
            if (r > 0) {
                bytes += size_t(r);
                if (!telnet) {
                    vterm_input_write(vt, buf, size_t(r));
                    continue;
                }
                text.clear();
                for (ssize_t i = 0; i < r; ++i) {
                    auto b = static_cast<unsigned char>(buf[i]);
                    switch (command) {
                    case 0: b == 0xFF ? void(command = 1) : void(text += char(b)); break;
                    case 1:
                        if (b == 0xFF) text += char(b), command = 0;
                        else command = b >= 0xFB ? 2 : b == 0xFA ? 3 : 0;
                        break;
                    case 2: command = 0; break;
                    case 3: command = b == 0xFF ? 4 : 3; break;
                    case 4: command = b == 0xF0 ? 0 : 3; break;
                    }
                }
                vterm_input_write(vt, text.data(), text.size());
                continue;
            }
            return r < 0 && errno == EAGAIN;
        }
    }
};

std::string caller_term = "xterm-256color";
bool by_telnet = false, no_sandbox = false;

void start(caller &c, const fs::path &issue, const fs::path &apps, const fs::path &work) {
    c.vt = vterm_new(25, 80);
    vterm_set_utf8(c.vt, caller_term != "ansi-bbs");
    vterm_screen_reset(vterm_obtain_screen(c.vt), 1);
    std::string slave;
    int door_end = -1;
    c.telnet = by_telnet;
    if (by_telnet) {
        int sv[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        c.master = sv[0];
        door_end = sv[1];
        // WILL TTYPE, its name, WILL NAWS, 80 x 25: all a client says.
        std::string hello = "\xff\xfb\x18\xff\xfa\x18";
        hello += '\0' + caller_term + "\xff\xf0\xff\xfb\x1f\xff\xfa\x1f";
        hello += std::string("\0\x50\0\x19\xff\xf0", 6);
        c.type(hello);
    } else {
        c.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(c.master);
        unlockpt(c.master);
        slave = ptsname(c.master);
        winsize ws{25, 80, 0, 0};
        ioctl(c.master, TIOCSWINSZ, &ws);
    }
    fcntl(c.master, F_SETFL, O_NONBLOCK | O_RDWR);
    std::string door = (bin_dir() / "pcdoor").string();
    std::vector<std::string> a = {door, "--apps", apps.string(), "--work", work.string(), issue.string()};
    if (by_telnet) a.insert(a.begin() + 1, "--telnet");
    if (no_sandbox) a.insert(a.begin() + 1, "--no-sandbox");
    std::vector<char *> argv;
    for (auto &s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::string term = "TERM=" + caller_term;
    char *envp[] = {term.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (by_telnet)
        posix_spawn_file_actions_adddup2(&fa, door_end, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (posix_spawn(&c.door, door.c_str(), &fa, &attr, argv.data(), envp) != 0) {
        std::perror("posix_spawn pcdoor");
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (door_end >= 0) close(door_end);
}

// Pumps every caller until each one's `done` holds.
template <class F>
void wait_all(std::vector<std::unique_ptr<caller>> &cs, F done, int limit_s = 120) {
    auto deadline = clock_type::now() + std::chrono::seconds(limit_s);
    std::vector<pollfd> fds(cs.size());
    for (;;) {
        bool all = true;
        for (size_t i = 0; i < cs.size(); ++i) {
            // No short circuit: `done` runs for every caller in every round, which page_all()
            // needs because its test also types the next key. It must stay true for a caller that
            // has finished.
            all &= done(*cs[i]);
            fds[i] = {cs[i]->master, POLLIN, 0};
        }
        if (all) return;
        if (clock_type::now() > deadline) {
            std::fprintf(stderr, "door_bench: callers did not get there in time\n");
            std::exit(1);
        }
        // The one-second timeout lets the deadline be checked even when no door writes anything.
        poll(fds.data(), fds.size(), 1000);
        for (size_t i = 0; i < cs.size(); ++i)
            if (fds[i].revents) cs[i]->pump();
    }
}

// Processes of one run: the door and every descendant.
std::vector<pid_t> tree(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> kids;
    for (const auto &e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream f(e.path() / "stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        // The name in parentheses may itself hold spaces or parentheses, so the last one counts:
        // from "70 (a) b) S 65" the rest is "S 65", giving parent 65.
        size_t p = line.rfind(')');
        if (p == std::string::npos) continue;
        std::istringstream rest(line.substr(p + 2));
        char st;
        pid_t ppid;
        rest >> st >> ppid;
        kids[ppid].push_back(pid_t(std::stol(name)));
    }
    std::vector<pid_t> out = {root};
    // By index, because `out` grows during the loop; that growth is what reaches grandchildren.
    for (size_t i = 0; i < out.size(); ++i)
        for (pid_t k : kids[out[i]]) out.push_back(k);
    return out;
}

// kB of Rss and Pss in /proc/PID/smaps_rollup.
std::pair<long, long> memory_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps_rollup");
    long rss = 0, pss = 0;
    for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        std::string key;
        long v = 0;
        in >> key >> v;
        if (key == "Rss:") rss = v;
        if (key == "Pss:") pss = v;
    }
    return {rss, pss};
}

struct page_figures {
    double median_ms, p90_ms, p99_ms, max_ms;
    size_t pages;
    double pages_per_s;
    double bytes_per_page;
};

page_figures page_all(std::vector<std::unique_ptr<caller>> &cs, int pages) {
    std::vector<double> times;
    auto begin = clock_type::now();
    size_t bytes_before = 0;
    for (auto &c : cs) bytes_before += c->bytes;
    for (auto &c : cs) {
        c->pages_left = pages;
        c->down = true;
        c->want = "Lines 25-";
        c->sent = clock_type::now();
        c->type("\x1b[6~");
    }
    wait_all(cs, [&](caller &c) {
        if (c.pages_left == 0) return true;
        if (c.row(24).find(c.want) == std::string::npos) return false;
        auto now = clock_type::now();
        times.push_back(std::chrono::duration<double, std::milli>(now - c.sent).count());
        if (--c.pages_left == 0) return true;
        c.down = !c.down;
        c.want = c.down ? "Lines 25-" : "Lines 1-24 ";
        c.sent = now;
        c.type(c.down ? "\x1b[6~" : "\x1b[5~");
        return false;
    }, 600);
    std::sort(times.begin(), times.end());
    auto at = [&](double q) { return times[std::min(times.size() - 1, size_t(q * double(times.size())))]; };
    double seconds = std::chrono::duration<double>(clock_type::now() - begin).count();
    size_t bytes_after = 0;
    for (auto &c : cs) bytes_after += c->bytes;
    return {at(0.5), at(0.9), at(0.99), times.back(), times.size(), double(times.size()) / seconds,
            double(bytes_after - bytes_before) / double(times.size())};
}

void run(int callers, int pages, const fs::path &issue) {
    char tmpl[] = "/tmp/zm-door-bench-XXXXXX";
    fs::path top = mkdtemp(tmpl);
    fs::create_directory(top / "apps");
    fs::create_directory(top / "work");
    {
        std::vector<std::unique_ptr<caller>> cs;
        for (int i = 0; i < callers; ++i) {
            cs.push_back(std::make_unique<caller>());
            start(*cs.back(), issue, top / "apps", top / "work");
            cs.back()->type(" ");
        }
        wait_all(cs, [](caller &c) { return c.screen_has("[A-I, Q]"); });
        for (auto &c : cs) c->type("a");
        wait_all(cs, [](caller &c) { return c.row(24).find("Lines 1-24 ") != std::string::npos; });

        long rss = 0, pss = 0;
        size_t processes = 0;
        for (auto &c : cs)
            for (pid_t p : tree(c->door)) {
                auto [r, s] = memory_of(p);
                rss += r;
                pss += s;
                ++processes;
            }
        page_figures f = page_all(cs, pages);
        std::printf("%3d caller%s: memory per caller %6.0f kB resident (%5.0f kB proportional, %zu processes each)"
                    "  |  page: median %.2f ms, 90%% %.2f ms, 99%% %.2f ms, max %.2f ms (%zu pages, %.0f a second, %.0f bytes each)\n",
                    callers, callers == 1 ? " " : "s", double(rss) / callers, double(pss) / callers,
                    processes / size_t(callers), f.median_ms, f.p90_ms, f.p99_ms, f.max_ms, f.pages, f.pages_per_s, f.bytes_per_page);
    }
    fs::remove_all(top);
}

}  // namespace

int main(int argc, char **argv) {
    int callers = argc > 1 ? std::atoi(argv[1]) : 100;
    int pages = argc > 2 ? std::atoi(argv[2]) : 40;
    if (argc > 3) caller_term = argv[3];
    for (int i = 4; i < argc; ++i) {
        by_telnet |= std::string_view(argv[i]) == "--telnet";
        no_sandbox |= std::string_view(argv[i]) == "--no-sandbox";
    }
    fs::path issue = bin_dir().parent_path() / "issue";
    signal(SIGPIPE, SIG_IGN);
    run(1, pages, issue);
    run(callers, pages, issue);
}
