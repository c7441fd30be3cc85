// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's settings: saved when the host starts, raw mode while it runs,
// and given back on every way out, a crash included. Everything the host
// writes goes through `write_all`, so that a crash handler can let a write in
// progress finish before it writes the bytes that restore the terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace pc::term {

class terminal_state {
public:
    bool save(int fd);  // false when `fd` is no terminal
    // Raw: keys byte by byte, no echo, no signals from Ctrl+C / Ctrl+Z /
    // Ctrl+\ (they are keys), no output processing.
    bool enter_raw() const;
    // The settings as found; `drain` lets written output reach the terminal first.
    void restore(bool drain) const;
    const termios &saved() const { return saved_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    termios saved_{};
};

// Reads what the terminal holds now and never waits for more: after poll()
// said it is readable, another reader on the same terminal may have taken the
// bytes. -1 with EAGAIN when nothing is there, 0 after a hang-up.
ssize_t read_now(int fd, char *buf, size_t size);

// Writes all of `data` unless the process is dying; false on an error.
bool write_all(int fd, std::string_view data);

// Parts of a long output written in order on a thread of its own, while
// the rest is made. The thread sleeps while there is nothing to write.
class part_writer {
public:
    explicit part_writer(int fd);
    ~part_writer();
    part_writer(const part_writer &) = delete;
    part_writer &operator=(const part_writer &) = delete;
    // Takes the bytes of `part`, which is left empty.
    void add(std::string &part);
    // Once every part added is written: false if a write failed since the last flush.
    bool flush();

private:
    void run();

    int fd_;
    std::mutex mu_;
    std::condition_variable more_, written_;
    std::deque<std::string> parts_;
    bool writing_ = false, stopping_ = false, ok_ = true;
    std::thread thread_;
};

// The crash and end-of-process path. While armed, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGABRT, SIGQUIT, SIGSYS and SIGTRAP write the restore bytes to
// `out_fd`, put back the saved settings and then die as they would have. The
// signals the host handles on its thread (SIGWINCH, SIGTSTP, SIGCONT, SIGTERM,
// SIGHUP) arrive as their numbers, one byte each, on `signal_fd()`.
// False (errno set) when the signal pipe cannot be made: a host without it
// would be deaf to those signals.
bool arm(int out_fd, const terminal_state &tty, std::string_view restore_bytes);
// The bytes change with the terminal's size and what the host turned on.
void set_restore_bytes(std::string_view restore_bytes);
void disarm();
int signal_fd();
// Back to the handler that was there before arm() (to let a signal kill).
void default_action(int sig);
void handle_again(int sig);
// Stop as the terminal's own Ctrl+Z would: the whole process group; returns
// when this process goes on in the foreground of `tty_fd` (after fg, or at
// once where no shell controls the group); the SIGCONT of that stop reaches
// no handler. Call it with the terminal given back. False when an end
// (SIGHUP, SIGTERM) came with the continue, as from a shell that hangs up:
// then it went on at once, and the terminal must stay given back.
bool stop_process_group(int tty_fd);
// SIGHUP or SIGTERM is on its way or was taken (by the host's pipe or the
// program's own end handler).
bool end_coming();
// From here on nothing stops the process for the terminal's sake (SIGTTOU,
// SIGTTIN are ignored): on the way out, as a shell hangs up, a stop could
// last for ever.
void never_stop();

}  // namespace pc::term
