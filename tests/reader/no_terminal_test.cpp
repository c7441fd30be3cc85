// SPDX-License-Identifier: GPL-3.0-or-later
// The reader started with no terminal at all (no controlling terminal, no
// standard stream a terminal): nobody can ever type, so its first key wait
// says so on standard error and ends the program instead of waiting for ever.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "reader_run.h"

namespace {

TEST(no_terminal, the_first_key_wait_says_so_and_ends) {
    reader_test::reader_run r;
    pid_t pid = zm_test::start_without_terminal(r.dir / "reader", r.dir);
    ASSERT_GT(pid, 0);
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
