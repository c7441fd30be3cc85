// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host: shows the PC in the person's terminal and types their
// keys into it. Two threads of the first program: one draws when the frame
// pacer says the screen is settled (or a frame is due during continuous
// output), one sleeps in poll() on the terminal, the SIGINT pipe, the signal
// pipe and a stop pipe, and handles Ctrl+Z, resizes and the terminating
// signals. What the frames hold is the painter's business, the keys the
// terminal input's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "frame_pacer.h"
#include "host.h"
#include "job_signals.h"
#include "platform.h"
#include "capabilities.h"
#include "painter.h"
#include "size.h"
#include "terminal_input.h"
#include "terminal_state.h"

namespace pc {

using clock_type = std::chrono::steady_clock;

// What the terminal host knows before the PC exists: the terminal's settings
// (raw from here on, so that its answers are not echoed), its size, and what
// the environment says of it.
struct asked_terminal {
    int in = -1, out = -1;
    term::terminal_state tty;
    term::capabilities caps;  // ansi_bbs and the alternate screen
    term::terminal_size size;
    term::terminfo_colours colours;
    std::string term, kitty_window_id;
    clock_type::time_point asked;
    bool taken = false;  // by a host, which gives the terminal back itself

    ~asked_terminal() {
        if (taken) return;
        term::write_all(out, caps.alternate_screen() ? "\e[0m" + caps.alt_leave : std::string("\e[0m"));
        tty.restore(true);
        term::disarm();
    }
};

void asked_terminal_deleter::operator()(asked_terminal *a) const { delete a; }

namespace {

using namespace pc::term;
// How long an answer to "where is the cursor" is waited for after a resize.
constexpr auto place_wait = std::chrono::seconds(1);

class terminal_host final : public host, private job_signals {
public:
    terminal_host(machine &m, const asked_terminal &a)
        : m_(m), in_(a.in), out_(a.out), tty_(a.tty), caps_(a.caps), asked_(a.asked), term_(a.term),
          kitty_window_id_(a.kitty_window_id), input_(m), painter_(caps_), pacer_(m) {}
    ~terminal_host() override { finish(); }

    void start(const terminal_size &size, const terminfo_colours &colours);
    void finish() override;

private:
    // With mu_ held.
    void draw(bool settled);
    void make_ready();
    void send_ready();
    void drop_ready();
    std::string setup_bytes() const;
    std::string restore_bytes(bool emergency) const;
    void give_back(bool at_end);
    void take_back();
    void new_size(const terminal_size &size);

    void draw_loop();
    void input_loop();
    void handle(const std::vector<input_event> &events);
    void take_late_answers(const std::vector<input_event> &events);
    std::chrono::microseconds answer_wait_left() const;
    void answers_over();
    void resized() override;
    void continued() override;
    void placed(int row);
    void redraw_in_place();
    void last_frame();
    std::chrono::microseconds place_wait_left();
    void suspend() override;
    [[noreturn]] void die(int sig) override;

    machine &m_;
    int in_, out_;
    terminal_state tty_;
    capabilities caps_;
    // The terminal's answers are gathered here (on the input thread) until
    // the device attributes end them; the screens drawn meanwhile are drawn
    // as a terminal that says nothing can show them.
    capabilities late_;
    // Whether the host still waits for answers (and takes ESC P, ESC ], ESC _
    // as their start): for first_answer_wait_ if nothing has come by then, else until
    // the device attributes or query_wait_ms. Meanwhile nothing is drawn:
    // the first screen comes as the terminal can show it.
    enum class answers : int { none_yet, begun, over };
    std::atomic<answers> answers_{answers::over};
    clock_type::time_point asked_;  // when the questions went out
    clock_type::duration first_answer_wait_ = first_answer_wait(
        std::getenv("ZEPHRIN_ANSWER_WAIT"),
        over_ssh(std::getenv("SSH_CONNECTION"), std::getenv("SSH_CLIENT"), std::getenv("SSH_TTY")));
    std::condition_variable answered_;  // answers_ became over
    std::string term_, kitty_window_id_;
    terminal_input input_;

    std::mutex mu_;  // the painter and every write to the terminal
    part_writer parts_{out_};  // a long frame's first parts, while the rest is made
    std::condition_variable taken_back_;
    std::condition_variable placed_;  // places_asked_ went to 0
    painter painter_;
    frame_pacer pacer_;
    std::unique_ptr<snapshot> snap_ = std::make_unique<snapshot>();
    // The first screen as a terminal that says nothing can show it, made
    // while no answer has begun, to go out the moment the wait ends; the
    // painter takes it as shown. Of the PC's state `ready_seq_`.
    std::string ready_;
    uint32_t ready_seq_ = 0, start_bells_ = 0;
    bool given_back_ = false;
    bool failed_ = false;
    // After a resize the terminal is asked where the cursor went; nothing is
    // drawn until it says (or does not in time).
    // Changed under mu_; read without it by the input thread before every
    // poll, which must go on reading keys while a frame is being written.
    std::atomic<int> places_asked_{0};
    std::atomic<clock_type::rep> asked_at_{0};
    // Rows of the run's own that a shrinking terminal pushed into its
    // scrollback: the first to come back when it grows, drawn over.
    int own_rows_above_ = 0;

    int stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread draw_thread_, input_thread_;
    std::once_flag finished_;
};

std::string terminal_host::setup_bytes() const {
    std::string s = "\e[?7l";  // no autowrap: the last column never scrolls the screen
    if (caps_.ansi_bbs) return s;  // the one private mode these terminals know
    s += "\e[?2004h";          // bracketed paste: a paste is typed in as keys
    if (!caps_.meta_sends_esc_was_set) s += "\e[?1036h";  // xterm: Alt+key as Esc, key
    if (caps_.kitty_keyboard) s += "\e[>1u";  // kitty: unambiguous Esc, Alt and Ctrl keys
    return s;
}

std::string terminal_host::restore_bytes(bool emergency) const {
    // CAN first on the crash path: it ends any sequence a frame left open
    // (an ANSI-BBS terminal would show it as a glyph, and has no synchronized output).
    std::string s = emergency && !caps_.ansi_bbs ? "\x18\e[?2026l" : "";
    s += caps_.ansi_bbs ? "\e[0m\e[?25h\e[?7h" : "\e[0m\e[?25h\e[0 q\e[?7h\e[?2004l";
    if (caps_.kitty_keyboard) s += "\e[<u";
    if (!caps_.meta_sends_esc_was_set && !caps_.ansi_bbs) s += "\e[?1036l";
    // The shell's screen comes back as it was, the cursor where it was.
    if (caps_.alternate_screen()) return s + caps_.alt_leave;
    // The last screen stays as it is; the prompt comes on the row the
    // painter says, scrolling only when that is below the terminal's last row.
    const terminal_size &size = painter_.size();
    int row = painter_.top() + (size.fits() ? painter_.prompt_row() : 1);
    if (row < size.rows)
        s += cursor_to(row);
    else
        s += cursor_to(size.rows - 1) + "\n";
    return s;
}

void terminal_host::new_size(const terminal_size &size) {
    painter_.set_size(size);
    set_restore_bytes(restore_bytes(true));
}

void terminal_host::draw(bool settled) {
    if (places_asked_ > 0 || answers_ != answers::over) {
        pacer_.skipped();  // drawn when the terminal has said where the PC went, or what it can show
        return;
    }
    m_.take_snapshot(*snap_);
    std::string out;
    // A picture's first parts are on their way while the rest is made.
    painter::outcome o = painter_.paint(*snap_, settled, out, [&](std::string &part) { parts_.add(part); });
    if (!parts_.flush() || (!out.empty() && !write_all(out_, out))) {
        failed_ = true;  // the terminal is gone: programs must not wait for it
        m_.set_host_present(false);
        return;
    }
    set_restore_bytes(restore_bytes(true));
    if (o == painter::outcome::drawn)
        pacer_.drawn(snap_->change_seq);
    else
        pacer_.skipped();
}

void terminal_host::start(const terminal_size &size, const terminfo_colours &colours) {
    if (!platform::make_pipe(stop_)) throw std::system_error(errno, std::generic_category(), "pipe");
    const char *term = term_.c_str();
    caps_.depth = caps_.ansi_bbs ? colour_depth::basic16 : detect_colour_depth(std::getenv("COLORTERM"), term, colours);
    if (const char *tmux = std::getenv("TMUX"); tmux && *tmux && caps_.depth != colour_depth::direct && tmux_client_has_rgb())
        caps_.depth = colour_depth::direct;
    input_.cp437_input(caps_.ansi_bbs);

    // The run starts while the terminal answers (the input thread takes the
    // answers, which wait in the terminal until it runs): a terminal that
    // answers says so soon after the questions, one that says nothing by
    // then gets the screen drawn at once, and answers that come later still
    // change how it is drawn (a slow line). One that has begun is waited for.
    input_.expect_replies(!caps_.ansi_bbs);
    if (!caps_.ansi_bbs) answers_ = answers::none_yet;
    m_.take_snapshot(*snap_);
    start_bells_ = snap_->bell_seq;
    painter_.ring_bells_after(start_bells_);  // a bell rung before the first screen still rings
    settle(caps_, term, kitty_window_id_.empty() ? nullptr : kitty_window_id_.c_str());
    late_ = caps_;
    painter_.reconfigure();
    new_size(size);

    write_all(out_, setup_bytes() + "\e[0m\e[H\e[J");
    std::lock_guard lock(mu_);
    m_.set_host_present(true);
    draw(true);
    draw_thread_ = std::thread([this] { draw_loop(); });
    input_thread_ = std::thread([this] { input_loop(); });
}

void terminal_host::give_back(bool at_end) {
    if (given_back_) return;
    if (!failed_ && painter_.show_blinking_for_good()) draw(true);  // what stays has its text
    std::string s = restore_bytes(false);
    // Off the alternate screen at the end, the last screen stays below the
    // shell's lines, as under DOS, drawn once.
    if (at_end && caps_.alternate_screen() && !failed_) painter_.last_screen(*snap_, s);
    write_all(out_, s);
    tty_.restore(true);
    given_back_ = true;
}

void terminal_host::take_back() {
    drop_ready();
    tty_.enter_raw();
    terminal_size size = query_size(out_);
    new_size(size);
    places_asked_ = 0;
    own_rows_above_ = 0;  // what the shell printed meanwhile is not known
    if (size.fits()) painter_.set_top(std::min(painter_.top(), size.rows - text_rows));
    // The screen is drawn again over what the shell printed meanwhile, in
    // place (or on the alternate screen): nothing is scrolled into the scrollback.
    std::string s = caps_.alternate_screen() ? caps_.alt_enter + setup_bytes() : setup_bytes();
    painter_.forget(s);
    write_all(out_, s);
    given_back_ = false;
    taken_back_.notify_all();
}

void terminal_host::finish() {
    std::call_once(finished_, [this] {
        if (!draw_thread_.joinable()) return;  // never started
        stopping_ = true;
        never_stop();
        {
            // The last frame goes where the PC is now: an answer on its way is waited for.
            std::unique_lock lock(mu_);
            placed_.wait_until(lock, clock_type::time_point(clock_type::duration(asked_at_)) + place_wait,
                               [this] { return places_asked_ == 0; });
        }
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        input_thread_.join();
        answers_ = answers::over;  // the last screen is drawn, answered or not
        pacer_.stop();
        taken_back_.notify_all();
        answered_.notify_all();
        draw_thread_.join();
        std::lock_guard lock(mu_);
        last_frame();
        give_back(true);
        m_.mark_drawn(snap_->change_seq);
        m_.set_host_present(false);
        disarm();
        close(stop_[0]);
        close(stop_[1]);
    });
}

void terminal_host::draw_loop() {
    // Once the program has drawn its first screen, it is made ready for a
    // terminal that says nothing, unless an answer has begun by then.
    for (;;) {
        frame_pacer::reason why = pacer_.wait();
        std::lock_guard lock(mu_);
        if (answers_ != answers::none_yet || why == frame_pacer::reason::stopped || places_asked_ > 0 || given_back_)
            break;
        if (why == frame_pacer::reason::settled) {
            make_ready();
            break;
        }
        pacer_.skipped();  // still drawing it
    }
    {
        std::unique_lock lock(mu_);
        answered_.wait(lock, [this] { return answers_ == answers::over || stopping_; });
    }
    for (;;) {
        std::optional<clock_type::time_point> timer;
        {
            std::lock_guard lock(mu_);
            timer = painter_.timer();
        }
        frame_pacer::reason why = pacer_.wait(timer);
        if (why == frame_pacer::reason::stopped) return;
        std::unique_lock lock(mu_);
        if (failed_) return;
        if (given_back_) {
            // Stopped by Ctrl+Z: drawn again on the way back, not before.
            taken_back_.wait(lock, [this] { return !given_back_ || stopping_; });
            continue;
        }
        painter_.tick(clock_type::now());
        draw(why == frame_pacer::reason::settled);
    }
}

void terminal_host::handle(const std::vector<input_event> &events) {
    // Ctrl+Z typed again before the first one stopped the run stops it once,
    // as the terminal's own would: fg does not meet a second stop.
    bool stopped = false;
    for (const auto &e : events) {
        if (e.what == input_event::kind::suspend && draw_thread_.joinable() && !std::exchange(stopped, true))
            suspend();
        if (e.what == input_event::kind::cursor_position) placed(e.a - 1);
    }
    if (!caps_.answered && !caps_.ansi_bbs) take_late_answers(events);
    if (answer_wait_left().count() == 0) answers_over();
    if (place_wait_left().count() == 0) {  // no answer in time: drawn where it was
        std::lock_guard lock(mu_);
        if (places_asked_ == 0) return;
        places_asked_ = 0;
        placed_.notify_all();
        redraw_in_place();
    }
}

// Once the terminal's device attributes came, the screen is drawn again
// as it can show it.
void terminal_host::take_late_answers(const std::vector<input_event> &events) {
    bool done = false;
    for (const auto &e : events) {
        done |= take_answer(e, late_);
        if (e.what != input_event::kind::key && e.what != input_event::kind::paste_end && answers_ == answers::none_yet)
            answers_ = answers::begun;
    }
    if (!done) return;
    input_.expect_replies(false);
    std::lock_guard lock(mu_);
    bool first = answers_.exchange(answers::over) != answers::over;
    drop_ready();  // made for a terminal that says nothing
    answered_.notify_all();  // the first screen is drawn now
    bool push_keyboard = late_.kitty_keyboard && !caps_.kitty_keyboard;
    capabilities was = caps_;
    caps_ = late_;
    settle(caps_, term_.c_str(), kitty_window_id_.empty() ? nullptr : kitty_window_id_.c_str());
    painter_.reconfigure();
    set_restore_bytes(restore_bytes(true));
    if (given_back_) return;  // taking the terminal back sets it up and draws
    std::string s = push_keyboard ? "\e[>1u" : "";
    if (first) {
        write_all(out_, s);
        return;
    }
    // What is on the terminal is drawn again where it would look different now.
    if (!caps_.draws_as(was)) painter_.forget(s);
    write_all(out_, s);
    draw(m_.idle());
}

void terminal_host::input_loop() {
    input_.run(in_, signal_fd(), stop_[0], [this](const std::vector<input_event> &e) { handle(e); },
               [this](int sig) { on_signal(sig); }, [this] {
                   auto place = place_wait_left(), answer = answer_wait_left();
                   return place.count() < 0 ? answer : answer.count() < 0 ? place : std::min(place, answer);
               });
}

// How long until the host stops waiting for answers; negative: it does not wait.
std::chrono::microseconds terminal_host::answer_wait_left() const {
    answers a = answers_;
    if (a == answers::over) return std::chrono::microseconds(-1);
    auto until = a == answers::begun ? asked_ + std::chrono::milliseconds(query_wait_ms) : asked_ + first_answer_wait_;
    return std::max(std::chrono::ceil<std::chrono::microseconds>(until - clock_type::now()), std::chrono::microseconds(0));
}

// No answer in time: the screen held for the answers is drawn now as the
// terminal can show it. Answers that come later still are answers (the
// decoder knows them by their start), never keys.
void terminal_host::answers_over() {
    input_.expect_replies(false);
    std::lock_guard lock(mu_);
    answers_ = answers::over;
    send_ready();
    answered_.notify_all();
}

// With mu_ held.
void terminal_host::make_ready() {
    m_.take_snapshot(*snap_);
    if (painter_.paint(*snap_, true, ready_) == painter::outcome::drawn) ready_seq_ = snap_->change_seq;
    else ready_.clear();
}

// With mu_ held: what was made ready goes out.
void terminal_host::send_ready() {
    if (ready_.empty()) return;
    if (!write_all(out_, ready_)) {
        failed_ = true;
        m_.set_host_present(false);
    } else {
        set_restore_bytes(restore_bytes(true));
        pacer_.drawn(ready_seq_);
    }
    ready_.clear();
}

// With mu_ held: what was made ready never goes out, and the painter knows
// the terminal's screen as it is, empty.
void terminal_host::drop_ready() {
    if (ready_.empty()) return;
    ready_.clear();
    std::string unseen;
    painter_.forget(unseen);
    painter_.ring_bells_after(start_bells_);
}

std::chrono::microseconds terminal_host::place_wait_left() {
    if (places_asked_ == 0) return std::chrono::microseconds(-1);
    auto asked = clock_type::time_point(clock_type::duration(asked_at_));
    return std::max(std::chrono::ceil<std::chrono::microseconds>(asked + place_wait - clock_type::now()),
                    std::chrono::microseconds(0));
}

// Continued after a stop we did not see coming (SIGSTOP).
void terminal_host::continued() {
    std::lock_guard lock(mu_);
    if (given_back_ || end_coming()) return;  // a hang-up's SIGCONT: the end follows
    take_back();
    draw(true);
}

void terminal_host::resized() {
    std::lock_guard lock(mu_);
    terminal_size now = query_size(out_);
    if (now == painter_.size() || given_back_) return;
    new_size(now);
    if (caps_.ansi_bbs || caps_.alternate_screen()) {  // the screen is the PC's: nothing above it
        redraw_in_place();
        return;
    }
    // A terminal that grows may pull lines of its scrollback back above the
    // PC, one that shrinks may push rows into it: where the cursor went says
    // where the PC's first row is now.
    write_all(out_, "\e[6n");
    input_.expect_position(true);
    asked_at_ = clock_type::now().time_since_epoch().count();
    ++places_asked_;
}

void terminal_host::placed(int row) {
    std::lock_guard lock(mu_);
    if (places_asked_ == 0) return;  // an answer that came too late
    if (--places_asked_ > 0) return;  // resized again since: the last answer counts
    placed_.notify_all();
    input_.expect_position(false);
    const terminal_size &size = painter_.size();
    int top = row - painter_.cursor_row();
    if (top < 0) {
        own_rows_above_ -= top;
        top = 0;
    }
    int reclaimed = std::min(top, own_rows_above_);
    top -= reclaimed;
    own_rows_above_ -= reclaimed;
    std::string s;
    if (size.fits() && top + text_rows > size.rows) {
        // Lines above go back into the scrollback so that the PC fits.
        s += cursor_to(size.rows - 1) + std::string(size_t(top + text_rows - size.rows), '\n');
        top = size.rows - text_rows;
    }
    painter_.set_top(std::min(top, std::max(size.rows - 1, 0)));
    write_all(out_, s);
    redraw_in_place();
}

// With mu_ held.
void terminal_host::redraw_in_place() {
    drop_ready();
    if (given_back_) return;
    set_restore_bytes(restore_bytes(true));
    std::string s;
    painter_.forget(s);
    write_all(out_, s);
    draw(true);
}

// With mu_ held: what the program left is drawn before the terminal goes,
// even while an answer about the cursor is still to come.
void terminal_host::last_frame() {
    if (failed_ || given_back_) return;
    send_ready();
    if (places_asked_ > 0) {
        places_asked_ = 0;
        redraw_in_place();
    } else {
        draw(true);
    }
}

void terminal_host::suspend() {
    {
        std::lock_guard lock(mu_);
        if (given_back_) return;
        last_frame();  // one last frame at most, then the terminal goes
        give_back(false);
    }
    // Going on, after fg or at once (a group no shell controls is never
    // stopped): fg draws once. Continued by a shell that hangs up, the
    // terminal stays given back: the end follows.
    if (!stop_process_group(tty_.fd())) return;
    std::lock_guard lock(mu_);
    take_back();
    draw(true);
}

void terminal_host::die(int sig) {
    never_stop();
    mu_.lock();  // held: nothing draws after the terminal is given back
    last_frame();
    give_back(true);
    m_.set_host_present(false);
    disarm();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

asked_terminal_ptr ask_terminal(int in_fd, int out_fd) {
    // A terminal that cannot move its cursor cannot show the PC.
    const char *term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return nullptr;
    asked_terminal_ptr a(new asked_terminal);
    a->in = in_fd;
    a->out = out_fd;
    a->taken = true;  // nothing to give back yet
    if (!a->tty.save(in_fd)) return nullptr;
    a->term = term ? term : "";
    if (const char *k = std::getenv("KITTY_WINDOW_ID")) a->kitty_window_id = k;
    capabilities &caps = a->caps;
    caps.ansi_bbs = is_ansi_bbs(term);
    a->colours = read_terminfo(caps, term);
    // GNU screen ignores the alternate screen unless its altscreen option is on.
    if (const char *sty = std::getenv("STY"); sty && *sty) caps.alt_enter.clear(), caps.alt_leave.clear();
    a->size = query_size(out_fd);

    // Nothing is drawn yet: what puts the terminal back is the alternate
    // screen's end; on the normal one the cursor stays at the top of the
    // emptied screen.
    if (!arm(out_fd, a->tty, caps.alternate_screen() ? "\e[0m" + caps.alt_leave : std::string("\e[0m")))
        throw std::system_error(errno, std::generic_category(), "pipe");
    if (!a->tty.enter_raw()) {
        disarm();
        return nullptr;
    }
    a->taken = false;
    // The PC starts at the top left of an empty screen: the alternate one,
    // or the normal one after what was on it scrolled up into the
    // scrollback. Questions go after that, so that a terminal which prints
    // one leaves nothing behind.
    const terminal_size &size = a->size;
    std::string start = caps.alternate_screen()
                            ? caps.alt_enter + "\e[H\e[J"
                            : "\r" + std::string(size_t(std::max(size.rows - 1, 0)), '\n') + "\e[H\e[J";
    if (!caps.ansi_bbs)
        start += capability_queries(term, size, in_multiplexer(term, std::getenv("TMUX"), std::getenv("STY")));
    write_all(out_fd, start);
    a->asked = clock_type::now();
    return a;
}

std::unique_ptr<host> start_terminal_host(machine &m, asked_terminal_ptr asked) {
    if (!asked) return nullptr;
    auto h = std::make_unique<terminal_host>(m, *asked);
    h->start(asked->size, asked->colours);
    asked->taken = true;
    return h;
}

std::unique_ptr<host> start_terminal_host(machine &m, int in_fd, int out_fd) {
    return start_terminal_host(m, ask_terminal(in_fd, out_fd));
}

}  // namespace pc
