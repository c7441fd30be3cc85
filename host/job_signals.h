// SPDX-License-Identifier: GPL-3.0-or-later
// The job-control and terminating signals of a host on a terminal, as its
// input thread reads them from the signal pipe: one dispatch for every such
// host, each saying what a stop, a continue and an end mean for it.
#pragma once

namespace pc {

class job_signals {
public:
    // A signal number read from the signal pipe.
    void on_signal(int sig);

protected:
    ~job_signals() = default;
    virtual void resized() {}
    // Ctrl+Z from outside (SIGTSTP): give the terminal back, stop, take it again.
    virtual void suspend() = 0;
    // Continued after a stop the host did not see coming (SIGSTOP).
    virtual void continued() = 0;
    // SIGTERM, SIGHUP: the terminal given back, then the end the signal asks for.
    [[noreturn]] virtual void die(int sig) = 0;
};

}  // namespace pc
