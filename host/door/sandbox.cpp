// SPDX-License-Identifier: GPL-3.0-or-later
#include "sandbox.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace door {

namespace fs = std::filesystem;

std::vector<std::string> sandbox_arguments(const fs::path &copy) {
    // No --die-with-parent: bwrap ends on the run's hang-up, and what runs
    // inside must still end as a hang-up lets it (the form writes its file
    // out). A door that dies hangs up the run's terminal, which ends it.
    std::vector<std::string> a = {bwrap_path, "--unshare-all", "--cap-drop", "ALL"};
    // The system, read-only: the programs and their libraries (the
    // top-level links of a merged /usr kept as links), /etc for terminfo
    // and the like. Homes, /srv, /var, /tmp and the rest are not there.
    a.insert(a.end(), {"--ro-bind", "/usr", "/usr"});
    for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc"}) {
        std::error_code ec;
        if (fs::is_symlink(top, ec))
            a.insert(a.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
        else if (fs::is_directory(top, ec))
            a.insert(a.end(), {"--ro-bind", top, top});
    }
    a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
    a.insert(a.end(), {"--bind", copy.string(), copy.string(), "--chdir", copy.string(), "--"});
    return a;
}

bool sandbox_works(const fs::path &copy) {
    if (access(bwrap_path, X_OK) != 0) return false;
    auto args = sandbox_arguments(copy);
    args.push_back("/bin/true");
    std::vector<char *> argv;
    for (auto &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
    char *no_env[] = {nullptr};
    pid_t pid = -1;
    int e = posix_spawn(&pid, bwrap_path, &fa, nullptr, argv.data(), no_env);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    bool ok = e == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }  // the sandbox's own init, left to the door as their subreaper
    return ok;
}

}  // namespace door
