// SPDX-License-Identifier: GPL-3.0-or-later
// zephrin-monthly: the installed issue, run in a copy of the person's own.
//
//   zephrin-monthly [--window | --text]
//
// The installed issue is read-only and shared, and the form writes its
// QUORVEL.APP where it runs; so each person gets a copy in
// $XDG_DATA_HOME/zephrin-monthly/issue-1 (~/.local/share/... without it), made
// on the first run. A file the installed issue has newer than the copy's (an
// upgrade) replaces it; files of the person's own (QUORVEL.APP) are kept. The
// reader runs there in the terminal, or under pcwindow or pctext, which lie
// beside this command; at the end the person is told where the application is.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cli.h"
#include "launcher_paths.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

const zm_cli::command command{"zephrin-monthly",
    "usage: zephrin-monthly [--window | --text]\n"
    "Runs the issue of Zephrin Monthly in your terminal, from a copy of your own.\n"
    "  --window  in a window of its own\n"
    "  --text    read out as plain lines, for a screen reader or a braille display\n"
    "  --help, --version\n"
    "Your copy, with the application the form writes (QUORVEL.APP), is in\n"
    "$XDG_DATA_HOME/zephrin-monthly/issue-1 (default ~/.local/share/zephrin-monthly/issue-1).\n"};

constexpr char application_file[] = "QUORVEL.APP";

fs::path own_directory() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path(".") : self.parent_path();
}

fs::path user_copy() {
    const char *data = std::getenv("XDG_DATA_HOME");
    fs::path base;
    if (data && data[0] == '/') {
        base = data;
    } else {
        const char *home = std::getenv("HOME");
        if (!home || !*home) throw std::runtime_error("neither XDG_DATA_HOME nor HOME is set");
        base = fs::path(home) / ".local/share";
    }
    return base / "zephrin-monthly" / zm_launcher::issue_name;
}

// Brings `to` up to date with `from`: every file that is missing there, or
// older than the installed one (a file copied keeps the installed one's
// time), is copied (through a new name, so that a
// program running from the old one is not disturbed), writable by its owner.
void bring_up_to_date(const fs::path &from, const fs::path &to) {
    fs::create_directories(to);
    for (const fs::directory_entry &e : fs::directory_iterator(from)) {
        if (!e.is_regular_file()) continue;
        fs::path target = to / e.path().filename();
        std::error_code ec;
        auto installed = e.last_write_time();
        auto there = fs::last_write_time(target, ec);
        if (!ec && there >= installed) continue;  // as new, or the person's own change
        fs::path fresh = to / ("." + e.path().filename().string() + ".new");
        fs::copy_file(e.path(), fresh, fs::copy_options::overwrite_existing);
        fs::permissions(fresh, e.status().permissions() | fs::perms::owner_read | fs::perms::owner_write);
        fs::last_write_time(fresh, installed);
        fs::rename(fresh, target);
    }
}

volatile sig_atomic_t child = 0;

// An end asked of the launcher is the run's: it ends in order (the form
// closes its file) and the launcher still says where the application is.
void pass_on(int sig) {
    if (child > 0) kill(child, sig);
}

int run(const fs::path &dir, const std::string &host) {
    std::vector<std::string> words;
    if (!host.empty()) words = {(own_directory() / host).string(), "-C", dir.string(), "./reader"};
    else words = {"./reader"};
    std::vector<char *> argv;
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int r = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        std::fprintf(stderr, "zephrin-monthly: cannot start %s: %s\n", words[0].c_str(), std::strerror(r));
        return 1;
    }
    // As system() does: keys of the terminal that signal are the run's.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    child = pid;
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string host;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        zm_cli::help_or_version(command, a);
        if (a == "--window" && host.empty()) host = "pcwindow";
        else if (a == "--text" && host.empty()) host = "pctext";
        else if (a == "--window" || a == "--text") zm_cli::usage_error(command, "one of --window and --text only");
        else if (a.starts_with("-")) zm_cli::bad_option(command, a);
        else zm_cli::usage_error(command, "no arguments besides the options");
    }
    fs::path installed = (own_directory() / zm_launcher::issue_from_bindir).lexically_normal();
    fs::path copy;
    try {
        if (!fs::is_regular_file(installed / "reader"))
            throw std::runtime_error("no issue installed in " + installed.string());
        copy = user_copy();
        bring_up_to_date(installed, copy);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zephrin-monthly: %s\n", e.what());
        return 1;
    }
    int code = run(copy, host);
    fs::path app = copy / application_file;
    std::error_code ec;
    if (fs::is_regular_file(app, ec))
        std::printf("Your application to the Quorvel network is in %s\n", app.c_str());
    else
        std::printf("The application form (main menu, E) writes your application to %s\n", app.c_str());
    return code;
}
