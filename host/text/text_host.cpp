// SPDX-License-Identifier: GPL-3.0-or-later
// The text host: the PC read out as plain lines for a screen reader or a
// braille display (transcript.h says what is said). Two threads of the first
// program: one sleeps in the host core's frame pacer and says what changed
// when the PC settles, one sleeps in poll() on the keyboard (taken as the
// terminal host takes it: its decoder, pastes, the core's key intake), the
// signal pipes and a stop pipe. Nothing but UTF-8 text, line
// ends and bells is ever written: no cursor addressing, no colours, so a dumb
// terminal, a braille terminal or a file shows it as it is.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <utility>

#include "frame_pacer.h"
#include "host.h"
#include "scan_codes.h"
#include "job_signals.h"
#include "terminal/terminal_input.h"
#include "terminal/terminal_state.h"
#include "transcript.h"

namespace pc {

namespace {

using namespace pc::term;

constexpr char title_file[] = "title.txt";
constexpr size_t title_file_limit = 4096;  // a line, not a book
// Nothing is said between settles: the pacer's frames during continuous
// output are only let pass, so they may be rare.
constexpr auto frame_interval = std::chrono::seconds(1);
// Ctrl+L, the key that has terminal programs draw their screen again, says
// the screen again in full; none of the PC's programs has a use for it.
constexpr uint16_t say_again_key = key_named("l").words.ctrl;

std::string issue_picture_line() {
    std::string bytes;
    int fd = open(title_file, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        char buf[title_file_limit];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) bytes.assign(buf, size_t(n));
        close(fd);
    }
    return text::picture_line(bytes, text::default_picture_line);
}

class text_host final : public host, private job_signals {
public:
    text_host(machine &m, int in_fd, int out_fd) : m_(m), in_(in_fd), out_(out_fd), said_(issue_picture_line()) {}
    ~text_host() override { finish(); }

    bool start();
    void finish() override;

private:
    bool keys_mode() const;  // keys byte by byte, no echo; output as the terminal had it
    void say(const std::string &words);
    void settle_loop();
    void input_loop();
    void handle(const std::vector<input_event> &events);
    void suspend() override;
    void continued() override { keys_mode(); }  // after a stop (ours, or a SIGSTOP we did not see coming)
    [[noreturn]] void die(int sig) override;

    machine &m_;
    int in_, out_;
    terminal_state tty_;
    bool is_tty_ = false;
    terminal_input input_{m_};
    frame_pacer pacer_{m_, frame_interval};

    std::mutex mu_;  // the transcript and every write
    text::transcript said_;
    std::unique_ptr<snapshot> snap_ = std::make_unique<snapshot>();
    bool failed_ = false;

    int stop_[2] = {-1, -1};
    std::thread settle_thread_, input_thread_;
    std::once_flag finished_;
};

bool text_host::keys_mode() const {
    termios t = tty_.saved();
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return tcsetattr(tty_.fd(), TCSANOW, &t) == 0;
}

bool text_host::start() {
    if (pipe2(stop_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    input_.keep_key(say_again_key);
    is_tty_ = tty_.save(in_);
    if (is_tty_) {
        bool armed = arm(out_, tty_, "");
        if (!armed || !keys_mode()) {
            if (armed) disarm();
            close(stop_[0]);
            close(stop_[1]);
            return false;
        }
    }
    settle_thread_ = std::thread([this] { settle_loop(); });
    input_thread_ = std::thread([this] { input_loop(); });
    return true;
}

void text_host::say(const std::string &words) {
    if (words.empty() || failed_) return;
    if (!write_all(out_, words)) failed_ = true;  // nobody listens any more: say nothing further
}

void text_host::finish() {
    std::call_once(finished_, [this] {
        if (!settle_thread_.joinable()) return;  // never started
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        input_thread_.join();
        pacer_.stop();
        settle_thread_.join();
        std::lock_guard lock(mu_);
        // The program ended: its last screen is settled.
        m_.take_snapshot(*snap_);
        say(said_.settle(*snap_));
        say(said_.finish());
        if (is_tty_) {
            tty_.restore(true);
            disarm();
        }
        close(stop_[0]);
        close(stop_[1]);
    });
}

void text_host::settle_loop() {
    for (;;) {
        auto why = pacer_.wait();
        if (why == frame_pacer::reason::stopped) return;
        std::lock_guard lock(mu_);
        if (why == frame_pacer::reason::settled) {
            m_.take_snapshot(*snap_);
            // Still waiting on the screen copied: no key was on its way in.
            if (m_.idle() && m_.change_seq() == snap_->change_seq) {
                say(said_.settle(*snap_));
                pacer_.drawn(snap_->change_seq);
            }
        } else {
            pacer_.skipped();  // nothing is said before the screen settles
        }
    }
}

void text_host::handle(const std::vector<input_event> &events) {
    // Ctrl+Z typed again before the first one stopped it stops it once.
    bool stopped = false;
    for (const auto &e : events) {
        if (e.what == input_event::kind::suspend && is_tty_ && !std::exchange(stopped, true)) suspend();
        if (e.what == input_event::kind::key && e.word == say_again_key) {
            std::lock_guard lock(mu_);
            m_.take_snapshot(*snap_);
            say(said_.say_again(*snap_));
        }
    }
}

void text_host::input_loop() {
    input_.run(in_, is_tty_ ? signal_fd() : -1, stop_[0], [this](const std::vector<input_event> &e) { handle(e); },
               [this](int sig) { on_signal(sig); });
}

void text_host::suspend() {
    {
        std::lock_guard lock(mu_);
        say(said_.finish());  // the shell's message goes on a line of its own
        tty_.restore(true);
    }
    stop_process_group(tty_.fd());
    keys_mode();  // going on, after fg
}

void text_host::die(int sig) {
    mu_.lock();  // held: nothing is said after the terminal is given back
    say(said_.finish());
    tty_.restore(true);
    disarm();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

std::unique_ptr<host> start_text_host(machine &m, int in_fd, int out_fd) {
    auto h = std::make_unique<text_host>(m, in_fd, out_fd);
    if (!h->start()) return nullptr;
    return h;
}

}  // namespace pc
