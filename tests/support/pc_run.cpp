// SPDX-License-Identifier: GPL-3.0-or-later
#include "pc_run.h"

#include <fcntl.h>
#include <spawn.h>

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "keys.h"

// Runs a real program in a throwaway directory and lets a test feed it keys, wait on it and read
// its screen and files. Programs are linked into that directory, start() launches one there, and
// the waits tell the test when there is something settled to look at. The free functions cover
// runs without a terminal and search /proc for processes left in a directory.
extern char **environ;

namespace zm_test {

namespace fs = std::filesystem;

namespace {

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "zm-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

}  // namespace

// File actions run in the order they are added: the output files are opened before the directory
// changes, so a relative `dir` still resolves from the caller's directory, while a relative `path`
// is looked up from inside `dir`.
pid_t start_without_terminal(const fs::path &path, const fs::path &dir, const std::string &extra_env) {
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ZEPHRIN_PC=")) env_s.emplace_back(*e);
    if (!extra_env.empty()) env_s.push_back(extra_env);
    std::vector<char *> envp;
    // These pointers lead into the strings of env_s, so they are taken only once it has stopped
    // growing; a reallocation would leave them dangling.
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path.string();
    char *argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session has no controlling terminal, so the program cannot reach the test's own
    // through /dev/tty either.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &fa, &attr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::vector<pid_t> processes_in(const fs::path &dir) {
    std::vector<pid_t> out;
    std::error_code ec;
    // The cwd links in /proc are already resolved, so `dir` must be too, or a temporary directory
    // reached through a symbolic link would match nothing.
    fs::path want = fs::weakly_canonical(dir, ec);
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename();
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec2;
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec2);
        if (ec2) continue;
        // Compares whole path components, so /tmp/ab does not count as lying under /tmp/a.
        auto [end, rest] = std::mismatch(want.begin(), want.end(), cwd.begin(), cwd.end());
        if (end != want.end()) continue;  // not `dir` nor a folder under it
        // A zombie has ended: only its parent has not asked yet.
        std::ifstream stat(e.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state letter follows the program name, which may itself hold spaces and parentheses,
        // hence the search for the last one: in "42 (a) b) Z" it is at 8 and the state at 10.
        auto close_paren = line.rfind(')');
        if (close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'Z') continue;
        out.push_back(pid_t(std::stoi(n)));
    }
    return out;
}

// The deadline is checked only after a look that found something, so even a zero limit gets one
// look.
bool no_processes_in(const fs::path &dir, std::chrono::seconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!processes_in(dir).empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

pc_run::pc_run() : pc(run_.pc), dir(make_temp_dir()) {}

// The error code keeps a failed removal from throwing out of the destructor. Links are removed
// without being followed, so the built programs stay.
pc_run::~pc_run() {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// An existing link is removed first because create_symlink throws on a taken name; installing
// again under the same name therefore replaces the program.
void pc_run::install(std::string_view program, std::string_view as) {
    fs::path link = dir / as;
    fs::remove(link);
    fs::create_symlink(program_dir() / program, link);
}

void pc_run::install_stubs(const std::vector<std::string> &names) {
    for (const auto &n : names) install("stub", n);
}

// Appends, so repeated calls for one name add up to a script that the stub runs in call order.
void pc_run::stub_script(std::string_view name, std::string_view actions) {
    std::ofstream(dir / "stub.cfg", std::ios::app) << name << ' ' << actions << '\n';
}

void pc_run::write_file(std::string_view name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A missing file reads as an empty string; file_exists tells the two apart.
std::string pc_run::read_file(std::string_view name) const {
    std::ifstream f(dir / name, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool pc_run::file_exists(std::string_view name) const { return fs::exists(dir / name); }

std::vector<std::string> pc_run::log() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file("stub.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// A failed ASSERT leaves only this function, so the test itself carries on with the failure
// recorded.
void pc_run::start(std::string_view program, const std::vector<std::string> &args, bool console) {
    std::string p(program);
    // A bare "reader" becomes "./reader"; a name with a slash passes unchanged.
    if (fs::path(p).is_relative() && p.find('/') == std::string::npos) p = "./" + p;
    ASSERT_TRUE(run_.start(dir, p, args, console)) << "cannot start " << program << ": " << std::strerror(errno);
}

void pc_run::send_stdin(std::string_view bytes) { ASSERT_TRUE(run_.send_stdin(bytes)); }

void pc_run::key_word(uint16_t word) {
    ASSERT_TRUE(run_.type_key(word)) << "the keyboard buffer stays full\n" << screen_text();
}

void pc_run::type(std::string_view text) {
    for (unsigned char c : text) key_word(pc::key_for_char(c));
}

void pc_run::key(std::string_view name) {
    auto w = pc::key_by_name(name);
    ASSERT_TRUE(w.has_value()) << "no key named " << name;
    key_word(*w);
}

bool pc_run::wait_idle(std::chrono::milliseconds limit) {
    switch (run_.wait_idle(limit)) {
    case pc::headless_run::outcome::idle: return true;
    case pc::headless_run::outcome::ended: return false;
    // Both this and `ended` return false, but only a timeout also fails the test.
    case pc::headless_run::outcome::timed_out: break;
    }
    ADD_FAILURE() << "the program neither waited for a key nor ended\n" << screen_text();
    return false;
}

int pc_run::wait_exit(std::chrono::milliseconds limit) {
    int code = run_.wait_exit(limit);
    if (code < 0) ADD_FAILURE() << "the program did not end\n" << screen_text();
    return code;
}

void pc_run::signal(int sig) { ASSERT_EQ(kill(run_.pid(), sig), 0); }

std::string pc_run::row_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::text_columns; ++c) s += char(at(row, c).ch);
    return s;
}

// Zero cells count as blanks only at the end of the row; those between characters stay in the
// text.
std::string pc_run::row_trimmed(int row) const {
    std::string s = row_text(row);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

std::string pc_run::screen_text() const {
    std::string s;
    // The last row gets its newline too, so a blank screen is one newline per row, not an empty
    // string.
    for (int r = 0; r < pc::text_rows; ++r) s += row_trimmed(r) + '\n';
    return s;
}

std::pair<int, int> pc_run::cursor() const {
    int r, c;
    pc.cursor(r, c);
    return {r, c};
}

}  // namespace zm_test
