// The terminal host: shows the PC in the person's terminal and types their
// keys into it. Two threads of the first program: one sleeps on the PC's
// change counter and draws, one sleeps in poll() on the terminal, the SIGINT
// pipe, the signal pipe and a stop pipe. Both sleep without time-outs while
// nothing happens; the only timed waits are the lone-Esc wait, the limit
// of 30 pictures a second and, where the terminal does not blink text itself,
// the blink of blinking cells while there are any.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "../host.h"
#include "../platform.h"
#include "capabilities.h"
#include "key_decoder.h"
#include "picture.h"
#include "screen_writer.h"
#include "size.h"
#include "terminal_state.h"

namespace pc {

namespace {

using namespace pc::term;
using clock_type = std::chrono::steady_clock;

constexpr auto picture_interval = std::chrono::milliseconds(33);
constexpr auto blink_interval = std::chrono::milliseconds(530);  // each phase of a blink
constexpr int max_bells_per_frame = 8;

class terminal_host final : public host {
public:
    terminal_host(machine &m, int in_fd, int out_fd)
        : m_(m), in_(in_fd), out_(out_fd), writer_(colour_depth::basic16) {}
    ~terminal_host() override { finish(); }

    bool start();
    void finish() override;

private:
    enum class outcome { drawn, deferred, failed };

    // Drawing, with mu_ held.
    outcome render(bool final_frame);
    void repaint_all();  // the terminal's screen is unknown: clear, then draw everything next
    std::string setup_bytes() const;
    std::string restore_bytes(bool emergency) const;
    void give_back();
    void take_back();

    void draw_loop();
    void input_loop();
    void handle(const std::vector<input_event> &events);
    void on_signal(int sig);
    void resized();
    void suspend();
    [[noreturn]] void die(int sig);

    machine &m_;
    int in_, out_;
    terminal_state tty_;
    capabilities caps_;
    key_decoder keys_;
    int scale_ = 1;

    std::mutex mu_;  // the renderer and every write to the terminal
    screen_writer writer_;
    std::unique_ptr<snapshot> snap_ = std::make_unique<snapshot>();
    std::unique_ptr<frame> frame_ = std::make_unique<frame>();
    terminal_size size_;
    bool too_small_shown_ = false;
    bool picture_shown_ = false;  // a sixel or kitty picture is on the screen
    bool blocks_shown_ = false;
    uint8_t last_fb_[framebuffer_size]{};
    rgb6 last_dac_[256]{};
    clock_type::time_point last_picture_{};
    clock_type::duration picture_gap_ = picture_interval;  // longer when pictures are slow to make
    uint32_t bells_seen_ = 0;
    // Blinking drawn by the host (caps_.soft_blink).
    bool blinking_ = false;  // blinking cells are on the screen: the draw thread keeps time
    bool blink_shown_ = true;
    clock_type::time_point blink_due_{};
    bool given_back_ = false;
    bool failed_ = false;

    int stop_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::thread draw_thread_, input_thread_;
    std::once_flag finished_;
};

std::string terminal_host::setup_bytes() const {
    std::string s = "\e[?7l";  // no autowrap: the last column never scrolls the screen
    if (caps_.ansi_bbs) return s;  // the one private mode these terminals know
    if (!caps_.meta_sends_esc_was_set) s += "\e[?1036h";  // xterm: Alt+key as Esc, key
    if (caps_.kitty_keyboard) s += "\e[>1u";  // kitty: unambiguous Esc, Alt and Ctrl keys
    return s;
}

std::string terminal_host::restore_bytes(bool emergency) const {
    // CAN first on the crash path: it ends any sequence a frame left open
    // (an ANSI-BBS terminal would show it as a glyph, and has no synchronized output).
    std::string s = emergency && !caps_.ansi_bbs ? "\x18\e[?2026l" : "";
    s += caps_.ansi_bbs ? "\e[0m\e[?25h\e[?7h" : "\e[0m\e[?25h\e[0 q\e[?7h";
    if (caps_.kitty_keyboard) s += "\e[<u";
    if (!caps_.meta_sends_esc_was_set && !caps_.ansi_bbs) s += "\e[?1036l";
    // The cursor below the PC's screen (or the request), the screen left as it is.
    if (!size_.fits())
        s += "\e[2H";
    else if (size_.rows > text_rows)
        s += "\e[" + std::to_string(text_rows + 1) + "H";
    else
        s += "\e[" + std::to_string(text_rows) + "H\n";
    return s;
}

void terminal_host::repaint_all() {
    std::string s = "\e[0m\e[H\e[J";
    if (picture_shown_ && caps_.graphics == graphics_kind::kitty) s = kitty_delete + s;
    write_all(out_, s);
    writer_.invalidate();
    picture_shown_ = false;
    blocks_shown_ = false;
    too_small_shown_ = false;
}

terminal_host::outcome terminal_host::render(bool final_frame) {
    const snapshot &s = *snap_;
    std::string out;
    if (!size_.fits()) {
        if (!too_small_shown_) {
            if (picture_shown_ && caps_.graphics == graphics_kind::kitty) out += kitty_delete;
            out += too_small_message(size_);
            too_small_shown_ = true;
            blinking_ = false;
            picture_shown_ = blocks_shown_ = false;
            writer_.invalidate();
        }
    } else if (s.mode == mode_graphics_256) {
        bool changed = (!picture_shown_ && !blocks_shown_) || std::memcmp(last_fb_, s.framebuffer, sizeof last_fb_) != 0 ||
                       std::memcmp(last_dac_, s.dac, sizeof last_dac_) != 0;
        blinking_ = false;
        if (changed) {
            auto now = clock_type::now();
            if (!final_frame && now - last_picture_ < picture_gap_) return outcome::deferred;
            last_picture_ = now;
            std::memcpy(last_fb_, s.framebuffer, sizeof last_fb_);
            std::memcpy(last_dac_, s.dac, sizeof last_dac_);
            if (caps_.graphics == graphics_kind::blocks) {
                if (caps_.ansi_bbs)
                    block_picture_cp437(s, *frame_);
                else
                    block_picture(s, *frame_);
                writer_.draw(*frame_, out);
                blocks_shown_ = true;
            } else {
                if (!picture_shown_) {
                    // The text goes and the picture stands alone on a black
                    // 80 x 25 screen, as on the monitor, whatever the
                    // terminal's own background is.
                    for (auto &row : frame_->cells)
                        for (auto &c : row) c = term_cell{U' ', {}, {}, 0, 0, false};
                    frame_->cursor = {};
                    out += "\e[0m";
                    writer_.invalidate();
                    writer_.draw(*frame_, out);
                    writer_.invalidate();
                }
                out += "\e[H";
                bool ok = caps_.graphics == graphics_kind::sixel ? encode_sixel(s, scale_, out)
                                                                 : encode_kitty(s, scale_, out);
                if (ok) picture_shown_ = true;
            }
            // A picture that takes long to make (sixel of a noisy picture) must
            // not keep this thread busy: at most half its time goes to pictures.
            picture_gap_ = std::max<clock_type::duration>(picture_interval, 2 * (clock_type::now() - now));
        }
    } else {
        if (picture_shown_) {
            // Back to text: remove the picture, then the text screen in full.
            if (caps_.graphics == graphics_kind::kitty) out += kitty_delete;
            out += "\e[0m\e[H\e[J";
            writer_.invalidate();
            picture_shown_ = false;
        }
        blocks_shown_ = false;
        text_frame(s, *frame_);
        if (caps_.soft_blink) {
            bool any = blink_phase(*frame_, blink_shown_);
            if (any && !blinking_) blink_due_ = clock_type::now() + blink_interval;
            if (!any) blink_shown_ = true;
            blinking_ = any;
        }
        writer_.draw(*frame_, out);
    }
    uint32_t bells = s.bell_seq - bells_seen_;
    bells_seen_ = s.bell_seq;
    out.append(std::min<uint32_t>(bells, max_bells_per_frame), '\a');
    if (!out.empty() && !write_all(out_, out)) {
        failed_ = true;  // the terminal is gone: programs must not wait for it
        m_.set_host_present(false);
        return outcome::failed;
    }
    return outcome::drawn;
}

bool terminal_host::start() {
    if (!tty_.save(in_)) return false;
    if (!platform::make_pipe(stop_)) throw std::system_error(errno, std::generic_category(), "pipe");
    const char *term = std::getenv("TERM");
    caps_.ansi_bbs = is_ansi_bbs(term);
    caps_.depth = caps_.ansi_bbs ? colour_depth::basic16 : detect_colour_depth(std::getenv("COLORTERM"), term);
    const output_profile profile = caps_.ansi_bbs ? output_profile::cp437 : output_profile::unicode;
    writer_ = screen_writer(caps_.depth, profile);
    keys_.cp437_input(caps_.ansi_bbs);
    size_ = query_size(out_);

    if (!arm(out_, tty_, restore_bytes(true))) throw std::system_error(errno, std::generic_category(), "pipe");
    if (!tty_.enter_raw()) {
        disarm();
        return false;
    }
    // What was on the screen scrolls up into the scrollback; the PC starts at
    // the top left of an empty screen. Questions go after that, so that a
    // terminal which prints one leaves nothing behind.
    std::string start = "\r" + std::string(size_t(std::max(size_.rows - 1, 0)), '\n') + "\e[H\e[J";
    if (!caps_.ansi_bbs) start += capability_queries(term, size_);
    write_all(out_, start);

    keys_.expect_replies(!caps_.ansi_bbs);
    std::vector<input_event> events;
    auto deadline = clock_type::now() + std::chrono::milliseconds(caps_.ansi_bbs ? 0 : query_wait_ms);
    bool done = false;
    while (!done) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
        if (left <= 0) break;
        pollfd pfd{in_, POLLIN, 0};
        int n = poll(&pfd, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buf[512];
        ssize_t r = read_now(in_, buf, sizeof buf);
        if (r <= 0) break;
        events.clear();
        keys_.feed(std::string_view(buf, size_t(r)), events);
        for (const auto &e : events) done |= take_answer(e, caps_);
        handle(events);  // keys typed meanwhile count
    }
    keys_.expect_replies(false);
    settle(caps_, term, std::getenv("KITTY_WINDOW_ID"));
    writer_ = screen_writer(caps_.depth, profile);
    scale_ = picture_scale(caps_, size_);
    set_restore_bytes(restore_bytes(true));

    write_all(out_, setup_bytes() + "\e[0m\e[H\e[J");
    std::lock_guard lock(mu_);
    m_.set_host_present(true);
    m_.take_snapshot(*snap_);
    bells_seen_ = snap_->bell_seq;
    render(true);
    m_.mark_drawn(snap_->change_seq);
    draw_thread_ = std::thread([this] { draw_loop(); });
    input_thread_ = std::thread([this] { input_loop(); });
    return true;
}

void terminal_host::give_back() {
    if (given_back_) return;
    if (blinking_ && !blink_shown_ && !failed_) {
        blink_shown_ = true;  // what stays on the screen has its text
        render(true);
    }
    write_all(out_, restore_bytes(false));
    tty_.restore(true);
    given_back_ = true;
}

void terminal_host::take_back() {
    tty_.enter_raw();
    size_ = query_size(out_);
    scale_ = picture_scale(caps_, size_);
    set_restore_bytes(restore_bytes(true));
    std::string s = setup_bytes();
    // After a stop we asked for, what the shell printed meanwhile scrolls away,
    // as at the start; after one we did not see (SIGSTOP), the screen is
    // simply drawn again over it.
    if (given_back_) s += "\r" + std::string(size_t(std::max(size_.rows - 1, 0)), '\n');
    write_all(out_, s);
    given_back_ = false;
    repaint_all();
}

void terminal_host::finish() {
    std::call_once(finished_, [this] {
        if (!draw_thread_.joinable()) return;  // never started
        stopping_ = true;
        char b = 1;
        [[maybe_unused]] ssize_t n = write(stop_[1], &b, 1);
        input_thread_.join();
        m_.wake_all();
        draw_thread_.join();
        std::lock_guard lock(mu_);
        if (!failed_ && !given_back_) {
            m_.take_snapshot(*snap_);
            render(true);
        }
        give_back();
        m_.mark_drawn(snap_->change_seq);
        m_.set_host_present(false);
        disarm();
        close(stop_[0]);
        close(stop_[1]);
    });
}

void terminal_host::draw_loop() {
    uint32_t seen = snap_->change_seq;
    bool deferred = false;
    clock_type::time_point due{};  // of a deferred picture
    for (;;) {
        int timeout = -1;
        {
            std::lock_guard lock(mu_);
            std::optional<clock_type::time_point> wake;
            if (deferred) wake = due;
            if (blinking_ && (!wake || blink_due_ < *wake)) wake = blink_due_;
            if (wake) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - clock_type::now()).count();
                timeout = int(std::max<long long>(1, left));
            }
        }
        uint32_t now = m_.wait_change(seen, timeout);
        if (stopping_) return;
        std::lock_guard lock(mu_);
        bool blink_turn = blinking_ && clock_type::now() >= blink_due_;
        if (now == seen && !deferred && !blink_turn) continue;
        if (failed_) return;
        if (blink_turn) {
            blink_shown_ = !blink_shown_;
            blink_due_ = clock_type::now() + blink_interval;
        }
        m_.take_snapshot(*snap_);
        seen = snap_->change_seq;
        if (given_back_) continue;  // stopped by Ctrl+Z: drawn again on the way back
        outcome o = render(false);
        deferred = o == outcome::deferred;
        if (deferred) due = last_picture_ + picture_gap_;
        if (o == outcome::drawn) m_.mark_drawn(snap_->change_seq);
        if (o == outcome::failed) return;
    }
}

void terminal_host::handle(const std::vector<input_event> &events) {
    for (const auto &e : events) {
        switch (e.what) {
        case input_event::kind::key:
            m_.push_key(e.word);
            break;
        case input_event::kind::ctrl_break:
            m_.press_break();
            break;
        case input_event::kind::suspend:
            if (draw_thread_.joinable()) suspend();
            break;
        default:
            break;  // a late answer
        }
    }
}

void terminal_host::input_loop() {
    pollfd fds[4] = {{in_, POLLIN, 0}, {signal_fd(), POLLIN, 0}, {break_signal_fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
    std::vector<input_event> events;
    for (;;) {
        int n = poll(fds, 4, keys_.pending() ? key_decoder::esc_wait_ms : -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        events.clear();
        if (n == 0) {
            keys_.timeout(events);
            handle(events);
            continue;
        }
        if (fds[3].revents) return;
        if (fds[0].revents) {
            char buf[4096];
            ssize_t r = read_now(in_, buf, sizeof buf);
            if (r > 0) {
                keys_.feed(std::string_view(buf, size_t(r)), events);
                handle(events);
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                fds[0].fd = -1;  // the terminal hung up; SIGHUP follows
            }
        }
        if (fds[2].revents & POLLIN) {
            char buf[64];
            while (read(fds[2].fd, buf, sizeof buf) > 0) {
            }
            m_.press_break();
        }
        if (fds[1].revents & POLLIN) {
            unsigned char sigs[64];
            ssize_t r = read(fds[1].fd, sigs, sizeof sigs);
            for (ssize_t i = 0; i < r; ++i) on_signal(sigs[i]);
        }
    }
}

void terminal_host::on_signal(int sig) {
    switch (sig) {
    case SIGWINCH:
        resized();
        break;
    case SIGTSTP:
        suspend();
        break;
    case SIGCONT: {  // continued: after a stop we did not see coming (SIGSTOP), or ours again
        std::lock_guard lock(mu_);
        take_back();
        render(true);
        m_.mark_drawn(snap_->change_seq);
        break;
    }
    case SIGTERM:
    case SIGHUP:
        die(sig);
    default:
        break;
    }
}

void terminal_host::resized() {
    std::lock_guard lock(mu_);
    terminal_size now = query_size(out_);
    if (now == size_ && !given_back_) return;
    size_ = now;
    scale_ = picture_scale(caps_, size_);
    set_restore_bytes(restore_bytes(true));
    if (given_back_) return;
    if (size_.fits()) repaint_all();
    m_.take_snapshot(*snap_);
    render(true);
    m_.mark_drawn(snap_->change_seq);
}

void terminal_host::suspend() {
    {
        std::lock_guard lock(mu_);
        give_back();
    }
    // Stop as the terminal's own Ctrl+Z would: the whole process group.
    default_action(SIGTSTP);
    kill(0, SIGTSTP);
    handle_again(SIGTSTP);
    // Going on, after fg or at once (a group no shell controls is never stopped).
    // The SIGCONT that woke us is part of this.
    unsigned char sigs[64];
    ssize_t r = read(signal_fd(), sigs, sizeof sigs);
    {
        std::lock_guard lock(mu_);
        take_back();
        m_.take_snapshot(*snap_);
        render(true);
        m_.mark_drawn(snap_->change_seq);
    }
    for (ssize_t i = 0; i < r; ++i)
        if (sigs[i] == SIGTERM || sigs[i] == SIGHUP) die(sigs[i]);
}

void terminal_host::die(int sig) {
    mu_.lock();  // held: nothing draws after the terminal is given back
    if (!failed_ && !given_back_) {
        m_.take_snapshot(*snap_);
        render(true);
    }
    give_back();
    m_.set_host_present(false);
    disarm();
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
}

}  // namespace

std::unique_ptr<host> start_terminal_host(machine &m, int in_fd, int out_fd) {
    // A terminal that cannot move its cursor cannot show the PC.
    const char *term = std::getenv("TERM");
    if (term && std::strcmp(term, "dumb") == 0) return nullptr;
    auto h = std::make_unique<terminal_host>(m, in_fd, out_fd);
    if (!h->start()) return nullptr;
    return h;
}

}  // namespace pc
