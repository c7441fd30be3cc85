// SPDX-License-Identifier: GPL-3.0-or-later
// The end of pctext's input when it is a file or a pipe: a hang-up. The
// host reads the keys through a pipe of ours, so the end is seen here; once
// every key typed ahead is taken and a program waits for another, pctext says
// so in one line, as a program with no terminal does, and hangs the run up.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pc.h"

class input_end {
public:
    // Relays `input` to host_fd(); false with errno set when it cannot.
    bool start(pc::machine &m, int input);
    ~input_end();
    int host_fd() const { return pipe_[0]; }
    // The run to hang up, once it is started: the session of `leader`.
    void watch(pid_t leader, const std::string &program);
    // The run has ended (its leader was waited for).
    void ended();
    // The run was hung up for the end of the input.
    bool hung_up() const { return hung_up_; }

private:
    void relay();
    bool idle_for_good();
    void hang_up();

    pc::machine *m_ = nullptr;
    int input_ = -1;
    int pipe_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    std::mutex lock_;
    std::condition_variable changed_;
    pid_t leader_ = 0;
    bool ended_ = false, stopping_ = false;
    std::string program_;
    std::atomic<bool> hung_up_{false};
    std::thread relay_;
};
