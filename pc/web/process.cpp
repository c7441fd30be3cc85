// SPDX-License-Identifier: GPL-3.0-or-later
// Programs and time in the browser: starting a child is asking the host for a
// new instance, waiting for it suspends this one, and sleeping gives the page
// its turn. These stand in for the C library's own, which the browser lacks.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "imports.h"

extern "C" {

int posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *, const posix_spawnattr_t *,
                char *const argv[], char *const envp[]) {
    struct stat st {};
    if (stat(path, &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    int r = zm_spawn(path, argv, envp);
    if (r <= 0) return ENOEXEC;  // the site has no program of that name
    if (pid) *pid = r;
    return 0;
}

pid_t waitpid(pid_t pid, int *status, int) {
    int st = zm_wait_child(pid);
    if (st < 0) {
        errno = ECHILD;
        return -1;
    }
    if (status) *status = st;
    return pid;
}

int nanosleep(const struct timespec *req, struct timespec *rem) {
    if (!req || req->tv_nsec < 0 || req->tv_nsec >= 1000000000L) {
        errno = EINVAL;
        return -1;
    }
    zm_sleep(int(req->tv_sec * 1000 + req->tv_nsec / 1000000));
    if (rem) *rem = {};
    return 0;
}

}
