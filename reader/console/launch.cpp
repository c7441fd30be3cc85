// SPDX-License-Identifier: GPL-3.0-or-later
// Child programs: started by exact file name from the working directory with
// posix_spawn (never fork: the reader maps a whole PC) on the PC's console,
// waited for, and any failure turned into the DOS error code that fits it.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console.h"
#include "console_pty.h"

extern char **environ;

uint16_t launch_error;

namespace {

constexpr size_t path_limit = 79;
constexpr size_t tail_limit = 126;

// The name and tail of the child being started; the reader keeps no memory
// of its own beyond these.
char child_path[path_limit + 1];
char child_tail[tail_limit + 1];

// What DOS program execution would have answered for each way a Linux start
// can fail; ENOENT is told apart by dos_code_for_missing, and anything not
// listed (EIO, ...) is a general failure.
struct start_failure {
    int error;
    uint16_t dos_code;
};
constexpr start_failure start_failures[] = {
    {ENOTDIR, 3}, {ELOOP, 3},   {ENAMETOOLONG, 3},
    {EMFILE, 4},  {ENFILE, 4},
    {EACCES, 5},  {EPERM, 5},   {EISDIR, 5},      {ETXTBSY, 5},
    {ENOMEM, 8},  {EAGAIN, 8},
    {E2BIG, 10},  // bad environment: the tail is short, only the environment can be too large
    {ENOEXEC, 11}, {EINVAL, 11}, {ELIBBAD, 11},
};
constexpr uint16_t general_failure = 31;

bool exists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

// ENOENT stands for three failures that DOS tells apart: the file is missing
// (2), a directory on the way to it is (3), or the file is there but the
// loader or interpreter it names is not (11: not a program this PC can run).
uint16_t dos_code_for_missing(const char *path) {
    if (exists(path)) return 11;
    static char directory[path_limit + 1];
    const char *slash = std::strrchr(path, '/');
    if (!slash) return 2;  // the working directory is there
    size_t n = size_t(slash - path);
    if (n == 0) return 2;  // the root
    std::memcpy(directory, path, n);
    directory[n] = 0;
    struct stat st;
    return stat(directory, &st) == 0 && S_ISDIR(st.st_mode) ? 2 : 3;
}

uint16_t dos_code_for(int error, const char *path) {
    if (error == ENOENT) return dos_code_for_missing(path);
    for (const auto &f : start_failures)
        if (f.error == error) return f.dos_code;
    return general_failure;
}

// The programs that could not be started, each named once, for one line the
// host writes on the terminal at the end: on the PC such a program shows
// nothing, so the person would not know why the screen stayed blank.
char failed_names[512];
char failed_line[sizeof failed_names + 4200];

bool named(const char *name) {
    size_t n = std::strlen(name);
    for (const char *p = failed_names; (p = std::strstr(p, name)) != nullptr; p += n)
        if ((p == failed_names || p[-2] == ',') && (p[n] == ',' || p[n] == 0)) return true;
    return false;
}

void note_failure(const char *path) {
    if (named(path)) return;
    size_t used = std::strlen(failed_names);
    if (used + std::strlen(path) + 8 >= sizeof failed_names) return;  // the line names enough
    std::snprintf(failed_names + used, sizeof failed_names - used, "%s%s", used ? ", " : "", path);
    char here[4096];
    if (!getcwd(here, sizeof here)) std::strcpy(here, ".");
    std::snprintf(failed_line, sizeof failed_line, "%s: could not start %s (from %s)",
                  program_invocation_short_name, failed_names, here);
    pc::say_at_end(failed_line);
}

void copy_cut(std::string_view text, char *to, size_t limit) {
    size_t n = std::min(text.size(), limit);
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

}  // namespace

void run_program(std::string_view path, std::string_view tail) {
    copy_cut(path, child_path, path_limit);
    copy_cut(tail, child_tail, tail_limit);
    char *argv[] = {child_path, child_tail[0] ? child_tail : nullptr, nullptr};

    // A SIGINT while the child runs must not end the reader: where nobody
    // handles it (the first program of a run turns it into Ctrl-Break) it is
    // ignored until the child is done, and the child gets it as it would have.
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    bool by_default = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_DFL;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (by_default) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, nullptr);
        sigset_t reset;
        sigemptyset(&reset);
        sigaddset(&reset, SIGINT);
        posix_spawnattr_setsigdefault(&attr, &reset);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }

    // Its standard streams are the PC's console, never the person's terminal:
    // what it writes there is drawn on the PC and it reads the PC's keys.
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    pc::prepare_child(pc::current(), streams, attr);

    pid_t child = -1;
    int error = posix_spawn(&child, child_path, &streams, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&streams);
    if (error == 0) {
        pc::child_started(pc::current(), child);
        // However it ends (its code, a crash, a kill), the reader goes on,
        // once everything it wrote is on the screen.
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        pc::child_done(pc::current());
        launch_error = 0;
    } else {
        launch_error = dos_code_for(error, child_path);
        note_failure(child_path);
    }

    posix_spawnattr_destroy(&attr);
    if (by_default) sigaction(SIGINT, &before, nullptr);
}
