#include "pc_run.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "keys.h"

extern char **environ;

namespace zm_test {

namespace fs = std::filesystem;
using clock = std::chrono::steady_clock;

namespace {

fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "zm-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

fs::path program_dir() { return fs::read_symlink("/proc/self/exe").parent_path(); }

pc_run::pc_run() : pc(pc::machine::create()), dir(make_temp_dir()) {}

pc_run::~pc_run() {
    if (pid_ > 0 && exit_code_ < 0) {
        kill(-pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
    if (pty_master_ >= 0) close(pty_master_);
    if (stdin_pipe_ >= 0) close(stdin_pipe_);
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void pc_run::install(std::string_view program, std::string_view as) {
    fs::path target = program_dir() / program;
    fs::path link = dir / as;
    fs::remove(link);
    fs::create_symlink(target, link);
}

void pc_run::install_stubs(const std::vector<std::string> &names) {
    for (const auto &n : names) install("stub", n);
}

void pc_run::stub_script(std::string_view name, std::string_view actions) {
    std::ofstream(dir / "stub.cfg", std::ios::app) << name << ' ' << actions << '\n';
}

void pc_run::write_file(std::string_view name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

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

void pc_run::start(std::string_view program, const std::vector<std::string> &args, bool console) {
    ASSERT_LT(pid_, 0) << "one program per pc_run";
    int slave = -1;
    ASSERT_EQ(openpty(&pty_master_, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(pty_master_, F_SETFD, FD_CLOEXEC);
    int in_pipe[2] = {-1, -1};
    if (!console) {
        ASSERT_EQ(pipe2(in_pipe, O_CLOEXEC), 0);
        stdin_pipe_ = in_pipe[1];
    }

    std::string path = fs::path(program).is_absolute() ? std::string(program) : (dir / program).string();
    std::vector<std::string> argv_s{std::string(program)};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 11) != "ZEPHRIN_PC=") env_s.emplace_back(*e);
    env_s.push_back("ZEPHRIN_PC=" + pc.name());
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string err = (dir / "stderr.log").string();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, console ? slave : in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&fa, slave, 1);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addclose(&fa, slave);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    int r = posix_spawn(&pid_, path.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    close(slave);
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    ASSERT_EQ(r, 0) << "cannot start " << path;
}

void pc_run::send_stdin(std::string_view bytes) {
    ASSERT_GE(stdin_pipe_, 0);
    ASSERT_EQ(write(stdin_pipe_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

void pc_run::close_stdin() {
    if (stdin_pipe_ >= 0) close(stdin_pipe_);
    stdin_pipe_ = -1;
}

void pc_run::key_word(uint16_t word) {
    auto deadline = clock::now() + std::chrono::seconds(20);
    while (!pc.push_key(word)) {
        // Full: wait for the program to take keys (it shows what it takes).
        ASSERT_TRUE(running()) << "program ended with the keyboard buffer full";
        ASSERT_LT(clock::now(), deadline) << "the keyboard buffer stays full";
        pc.wait_change(pc.change_seq(), 5);
    }
}

void pc_run::type(std::string_view text) {
    for (unsigned char c : text) key_word(pc::key_for_char(c));
}

void pc_run::key(std::string_view name) {
    auto w = pc::key_by_name(name);
    ASSERT_TRUE(w.has_value()) << "no key named " << name;
    key_word(*w);
}

bool pc_run::running() {
    if (pid_ < 0 || exit_code_ >= 0) return false;
    int st;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
        exit_code_ = decode_status(st);
        return false;
    }
    return true;
}

bool pc_run::wait_idle(std::chrono::milliseconds limit) {
    auto deadline = clock::now() + limit;
    for (;;) {
        uint32_t seen = pc.wait_seq();
        if (pc.key_waiters() > 0 && pc.keys_waiting() == 0) return true;
        if (!running()) return false;
        if (clock::now() > deadline) {
            ADD_FAILURE() << "the program neither waited for a key nor ended\n" << screen_text();
            return false;
        }
        pc.wait_for_waiter(seen, 20);
    }
}

int pc_run::wait_exit(std::chrono::milliseconds limit) {
    auto deadline = clock::now() + limit;
    while (running()) {
        if (clock::now() > deadline) {
            ADD_FAILURE() << "the program did not end\n" << screen_text();
            return -1;
        }
        uint32_t seen = pc.wait_seq();
        pc.wait_for_waiter(seen, 20);
    }
    return exit_code_;
}

std::string pc_run::row_text(int row) const {
    std::string s;
    for (int c = 0; c < pc::text_columns; ++c) s += char(at(row, c).ch);
    return s;
}

std::string pc_run::row_trimmed(int row) const {
    std::string s = row_text(row);
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    return s;
}

std::string pc_run::screen_text() const {
    std::string s;
    for (int r = 0; r < pc::text_rows; ++r) s += row_trimmed(r) + '\n';
    return s;
}

std::pair<int, int> pc_run::cursor() const {
    int r, c;
    pc.cursor(r, c);
    return {r, c};
}

}  // namespace zm_test
