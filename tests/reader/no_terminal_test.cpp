// The reader started with no terminal at all (no controlling terminal, no
// standard stream a terminal): nobody can ever type, so its first key wait
// says so on standard error and ends the program instead of waiting for ever.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reader_run.h"

extern char **environ;

namespace {

TEST(no_terminal, the_first_key_wait_says_so_and_ends) {
    reader_test::reader_run r;
    std::vector<std::string> env_s;
    for (char **e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("ZEPHRIN_PC=")) env_s.emplace_back(*e);
    std::vector<char *> envp;
    for (auto &e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = (r.dir / "reader").string();
    char *argv[] = {path.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (r.dir / "out.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (r.dir / "err.txt").c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, r.dir.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, path.c_str(), &fa, &attr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(pidfd, 0);
    pollfd p{pidfd, POLLIN, 0};
    bool ended = poll(&p, 1, 60000) == 1;
    close(pidfd);
    if (!ended) kill(pid, SIGKILL);
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(ended) << "still waiting for a key";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1);
    EXPECT_NE(r.read_file("err.txt").find("reader: waiting for a key, but there is no terminal to type it on"),
              std::string::npos)
        << r.read_file("err.txt");
    EXPECT_EQ(r.read_file("out.txt"), "");
}

}  // namespace
