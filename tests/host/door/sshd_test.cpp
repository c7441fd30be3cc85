// SPDX-License-Identifier: GPL-3.0-or-later
// Callers over SSH: a real sshd from Debian on 127.0.0.1 (a throwaway host
// key, a user made for the test, the README's Match block with ForceCommand
// to the door) and many ssh clients at once, each in a pseudo-terminal read
// by libvterm, some as ANSI-BBS terminals and some as xterm. Each reads an
// article and sends an application; some leave, some drop the line.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "visit.h"
#include "vterm_terminal.h"

// Starts a private ssh server for one test, then checks what its callers saw and left behind. The
// board constructor builds things in a fixed order: a temporary folder, a user, keys, a
// configuration, and last sshd, whose log comes back through a pipe. It reports failure in
// `problem`, which the test must look at before using the board. One thread then drives each
// terminal, and the recorded output and the application files are compared after all threads have
// joined. The process scan in leftovers() serves both the final check and the destructor.
extern char **environ;

namespace {

namespace fs = std::filesystem;
using zm_term_test::terminal_options;
using zm_term_test::vterm_terminal;
using namespace zm_door_test;

// Full paths, because posix_spawn does not search PATH and sshd insists on being started by an
// absolute path.
constexpr char sshd_path[] = "/usr/sbin/sshd";
constexpr char ssh_path[] = "/usr/bin/ssh";
constexpr char keygen_path[] = "/usr/bin/ssh-keygen";

// Returns the program's exit status, or -1 if it could not be started or a signal ended it. Only
// its standard output is discarded, so error messages still reach the test's own output.
int run(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    int r = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (r != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// port is free again after the close, so another process can take it before sshd does; the
// constructor therefore tries more than once.
int free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Whether every user may reach `p`: each folder on the way open to others.
bool reachable_by_all(const fs::path &p) {
    // For /a/b/pcdoor this checks /a/b, /a and /, but not the file itself. The search bit for
    // others is what lets a foreign user pass through a folder.
    for (fs::path at = fs::absolute(p).parent_path();; at = at.parent_path()) {
        struct stat st {};
        if (stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
        if (at == at.root_path()) return true;
    }
}

// `p` itself where the test's user can reach it, or else a copy in `into`
// (a clone may lie under a folder that only its owner may enter).
fs::path reachable(const fs::path &p, const fs::path &into) {
    if (reachable_by_all(p)) return p;
    fs::path copy = into / p.filename();
    fs::copy(p, copy, fs::copy_options::recursive);
    return copy;
}

void write_text(const fs::path &p, const std::string &text, mode_t mode) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes. The chmod makes the mode independent of the umask.
    std::ofstream(p) << text;
    chmod(p.c_str(), mode);
}

// The board: sshd, its user and the sysop's folders, all gone afterwards.
class board {
public:
    board() {
        char tmpl[] = "/tmp/zm-sshd-XXXXXX";
        dir = mkdtemp(tmpl);
        // mkdtemp makes the folder for its owner only, but the test's user must pass through it to
        // the keys, the working folders and any copied door.
        chmod(dir.c_str(), 0755);
        std::mt19937 rng(std::random_device{}());
        user = "zmdoor" + std::to_string(rng() % 1000000);
        // A "*" as the password field matches no password, yet does not mark the account as locked
        // as "!" would; sshd without PAM refuses locked accounts even with a valid key.
        if (run({"/usr/sbin/useradd", "-M", "-N", "-d", dir.string(), "-s", "/bin/sh", "-p", "*", user}) != 0) {
            problem = "useradd failed";
            return;
        }
        // Set only once useradd has succeeded, so the destructor never deletes an account that
        // this board did not make.
        made_user = true;
        const passwd *pw = getpwnam(user.c_str());
        uid = pw->pw_uid;
        apps = dir / "apps";
        work = dir / "work";
        for (const auto &d : {apps, work}) {
            fs::create_directory(d);
            // ForceCommand runs the door as this user, not as root, so the user must own the
            // folders it writes to.
            chown(d.c_str(), pw->pw_uid, pw->pw_gid);
        }
        if (run({keygen_path, "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host_key").string()}) != 0 ||
            run({keygen_path, "-q", "-t", "ed25519", "-N", "", "-f", key().string()}) != 0) {
            problem = "ssh-keygen failed";
            return;
        }
        std::ifstream pub(key().string() + ".pub");
        std::string line;
        std::getline(pub, line);
        write_text(dir / "authorized_keys", line + "\n", 0644);
        mkdir("/run/sshd", 0755);  // sshd's privilege separation needs it

        std::string door = reachable(fs::read_symlink("/proc/self/exe").parent_path() / "pcdoor", dir).string();
        std::string issue = reachable(ZM_ISSUE_DIR, dir).string();
        // A port of 0 means that no sshd is listening yet. Each attempt picks a new port and
        // rewrites the configuration, and the loop ends at the first success or after five
        // failures.
        for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
            int p = free_port();
            // The README's Match block, with the test's paths.
            write_text(dir / "sshd_config",
                       "Port " + std::to_string(p) + "\nListenAddress 127.0.0.1\nHostKey " + (dir / "host_key").string() +
                           "\nPidFile none\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
                           "\nStrictModes no\nUsePAM no\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                           "AllowUsers " + user + "\nMaxStartups 100\nMaxSessions 100\n"
                           "Match User " + user + "\n  ForceCommand exec " + door + " --apps " + apps.string() + " --work " +
                           work.string() + " " + issue + "\n  DisableForwarding yes\n  PermitUserRC no\n  PermitTTY yes\n",
                       0644);
            if (start_sshd()) port = p;
        }
        if (port == 0) problem = "sshd did not start: " + log;
    }

    ~board() {
        if (sshd > 0) {
            kill(sshd, SIGTERM);
            waitpid(sshd, nullptr, 0);
        }
        for (pid_t p : leftovers()) kill(p, SIGKILL);  // only after a failure
        // userdel refuses a user who still has processes, so this comes after the kills.
        if (made_user) run({"/usr/sbin/userdel", user});
        if (err_fd >= 0) close(err_fd);
        fs::remove_all(dir);
    }

    fs::path key() const { return dir / "client_key"; }

    std::vector<std::string> ssh_args() const {
        // The -tt forces a pseudo-terminal, and BatchMode makes ssh fail rather than stop at a
        // question. The host key is new in each run, so it is neither checked nor remembered, and
        // LogLevel keeps the notice about it off the caller's screen.
        return {"-tt", "-F", "/dev/null", "-i", key().string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes",
                "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                "-p", std::to_string(port), user + "@127.0.0.1"};
    }

    // Processes of the callers: sshd's sessions, what runs in them (their
    // environment names this sshd's port), what runs in a working copy, and
    // anything of the user made for the test.
    std::vector<pid_t> leftovers() const {
        std::vector<pid_t> out;
        std::string mark = " 127.0.0.1 " + std::to_string(port);
        for (const auto &e : fs::directory_iterator("/proc")) {
            std::string name = e.path().filename();
            if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
            pid_t pid = pid_t(std::stoi(name));
            if (pid == getpid() || pid == sshd) continue;
            struct stat st {};
            // A process may end between the listing and this call; it is then simply not counted.
            if (stat(e.path().c_str(), &st) != 0) continue;
            // The uid stays 0 until the user is made, and without the made_user check that would
            // match root's processes.
            bool theirs = made_user && st.st_uid == uid;
            std::ifstream stat_file(e.path() / "stat");
            std::string line;
            std::getline(stat_file, line);
            // The program name stands in parentheses and may itself contain blanks or a ")", so
            // the last one is sought. From "12 (a) b) S 77" the text after it is "S 77", the state
            // and the parent's pid.
            size_t paren = line.rfind(')');
            if (paren != std::string::npos) {
                std::istringstream rest(line.substr(paren + 2));
                char state;
                pid_t ppid = 0;
                rest >> state >> ppid;
                theirs |= ppid == sshd;
            }
            std::ifstream env(e.path() / "environ", std::ios::binary);
            // The entries are separated by zero bytes. The loop ends at the first match, and does
            // not run if the process is already known to be a caller's.
            for (std::string var; !theirs && std::getline(env, var, '\0');)
                theirs = var.rfind("SSH_CONNECTION=", 0) == 0 && var.size() > mark.size() &&
                         var.compare(var.size() - mark.size(), mark.size(), mark) == 0;
            std::error_code ec;
            auto cwd = fs::read_symlink(e.path() / "cwd", ec);
            theirs |= !ec && cwd.string().rfind(work.string(), 0) == 0;
            if (theirs) out.push_back(pid);
        }
        return out;
    }

    // Waits (up to `limit`) until no process of the callers is left.
    bool wait_all_gone(std::chrono::seconds limit) {
        // The wait inside read_log paces the scans, and reading also keeps sshd's log pipe from
        // filling up.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!leftovers().empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // The end of the last sshd session process is seen in its log.
            read_log(100);
        }
        return true;
    }

    fs::path dir, apps, work;
    std::string user, problem, log;
    uid_t uid = 0;
    int port = 0;

private:
    bool start_sshd() {
        int p[2];
        // Close-on-exec keeps both pipe ends out of other programs that get spawned. The dup2 onto
        // descriptor 2 yields a copy without that flag, so sshd keeps its log output.
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        // With -D sshd stays in the foreground, so the spawned pid remains the one to signal and
        // wait for; -e sends its log to standard error, into the pipe.
        std::vector<std::string> a = {sshd_path, "-D", "-e", "-f", (dir / "sshd_config").string()};
        std::vector<char *> args;
        for (auto &s : a) args.push_back(s.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], 2);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        int r = posix_spawn(&sshd, sshd_path, &fa, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // While the test held this end open, the pipe would never report its end, and an sshd that
        // exits early would go unnoticed until the deadline.
        close(p[1]);
        if (r != 0) {
            close(p[0]);
            sshd = -1;
            return false;
        }
        err_fd = p[0];
        log.clear();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (log.find("Server listening on") == std::string::npos) {
            // A silent second makes read_log return true, so only the deadline stops a server that
            // hangs. One that exits, perhaps because its port was taken, closes the pipe and fails
            // at once. The log accumulates, so a message split over two reads is still found.
            if (std::chrono::steady_clock::now() > deadline || !read_log(1000)) {
                kill(sshd, SIGTERM);
                waitpid(sshd, nullptr, 0);
                sshd = -1;
                close(err_fd);
                err_fd = -1;
                return false;
            }
        }
        return true;
    }

    // Reads sshd's log for up to `ms`; false at its end.
    bool read_log(int ms) {
        if (err_fd < 0) return false;
        pollfd pf{err_fd, POLLIN, 0};
        // A timeout or an interrupted poll counts as "still open"; only a read that yields nothing
        // reports the end.
        if (poll(&pf, 1, ms) <= 0) return true;
        char buf[4096];
        ssize_t r = read(err_fd, buf, sizeof buf);
        if (r <= 0) return false;
        log.append(buf, size_t(r));
        return true;
    }

    bool made_user = false;
    pid_t sshd = -1;
    int err_fd = -1;
};

TEST(door_over_ssh, many_callers_at_once_each_with_their_own_screen_and_application) {
    if (access(sshd_path, X_OK) != 0 || access(ssh_path, X_OK) != 0) GTEST_SKIP() << "openssh-server and openssh-client are not installed";
    // An sshd not run by root ends every session with a terminal (it may not
    // write the login records), and only root can make the caller's user.
    if (geteuid() != 0) GTEST_SKIP() << "sshd gives sessions with a terminal only when root runs it";
    // Declared before the terminals, so it is destroyed after them, also when an assertion returns
    // early.
    board b;
    ASSERT_TRUE(b.problem.empty()) << b.problem;

    constexpr int callers = 16;
    std::vector<std::unique_ptr<vterm_terminal>> terms;
    std::vector<std::string> tags;
    for (int i = 0; i < callers; ++i) {
        terminal_options o;
        bool bbs = i % 2 == 0;
        if (bbs) {
            o.rows = 25;
            o.cols = 80;
            o.env = {{"TERM", "ansi"}};
            o.cp437 = true;
        } else {
            o.env = {{"TERM", "xterm-256color"}};
        }
        terms.push_back(std::make_unique<vterm_terminal>(o));
        // The closing "x" keeps one tag from being part of another: "caller1" occurs in
        // "caller15", but "caller1x" does not occur in "caller15x".
        tags.push_back("caller" + std::to_string(i) + "x");
    }
    std::vector<std::thread> visits;
    for (int i = 0; i < callers; ++i)
        visits.emplace_back([&, i] {
            // Each thread touches only its own terminal and tag, and both vectors are complete
            // before the first thread starts, so no lock is needed.
            vterm_terminal &t = *terms[size_t(i)];
            t.start(ssh_path, b.ssh_args());
            to_main_menu(t);
            read_article(t);
            send_application(t, tags[size_t(i)]);
            // Callers 2, 5, 8, 11 and 14 drop the line, which covers both terminal kinds. They
            // have sent their application by then, so theirs is expected too.
            if (i % 3 == 2) {
                t.type("a");  // and the line drops in the middle of the article
                ASSERT_TRUE(wait_screen(t, "Lines 1-24 of"));
                t.hang_up();
                t.wait_exit(std::chrono::seconds(60));
            } else {
                leave(t);
                // ssh passes on the exit status of the remote command, so 0 here means that the
                // door itself ended normally.
                EXPECT_EQ(t.wait_exit(std::chrono::seconds(60)), 0) << t.screen_text();
            }
        });
    for (auto &v : visits) v.join();

    for (int i = 0; i < callers; i += 2) {
        EXPECT_TRUE(zm_term_test::only_bbs_sequences(terms[size_t(i)]->raw())) << "caller " << i;
        // These two bytes begin the UTF-8 form of U+2500 to U+253F, the light box-drawing
        // characters.
        EXPECT_EQ(terms[size_t(i)]->raw().find("\xe2\x94"), std::string::npos) << "UTF-8 box drawing to an ANSI-BBS caller";
    }
    for (int i = 0; i < callers; ++i)
        for (int j = 0; j < callers; ++j)
            if (i != j)
                EXPECT_EQ(terms[size_t(i)]->raw().find(tags[size_t(j)]), std::string::npos)
                    << "caller " << i << " saw caller " << j << "'s text";

    std::string all;
    int count = 0;
    for (const auto &e : fs::directory_iterator(b.apps)) {
        ++count;
        std::ifstream f(e.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        std::string app = ss.str();
        int mine = 0;
        for (const auto &tag : tags) mine += app.find("BBS Name: [Board " + tag + "]") != std::string::npos;
        // One tag in each file, as many files as callers, and every tag found somewhere together
        // prove exactly one application per caller.
        EXPECT_EQ(mine, 1) << e.path() << "\n" << app;
        EXPECT_NE(app.find("SysOp's Real Name: [Pat "), std::string::npos) << app;
        all += app;
    }
    EXPECT_EQ(count, callers);
    for (const auto &tag : tags) EXPECT_NE(all.find("[Board " + tag + "]"), std::string::npos) << tag;

    // This wait must precede the look at the working folder, since doors whose line dropped may
    // still be cleaning up.
    EXPECT_TRUE(b.wait_all_gone(std::chrono::seconds(60))) << "processes of the callers are left";
    EXPECT_TRUE(fs::is_empty(b.work)) << "every working copy is removed";
}

}  // namespace
