// SPDX-License-Identifier: GPL-3.0-or-later
#include "window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "blink.h"
#include "frame_pacer.h"
#include "key_intake.h"
#include "keyboard.h"
#include "render.h"
#include "scale.h"
#include "scan_codes.h"

namespace pc::window {

namespace {

using steady = std::chrono::steady_clock;

constexpr int monitor_width = 720, monitor_height = 540;  // one scale step at 4:3

// The PC speaker's beep at the BIOS's pitch, short.
constexpr int beep_hz = 896, beep_ms = 120;

class beeper {
public:
    ~beeper() { close(); }
    void beep() {
        if (!tried_) {
            tried_ = true;
            quiet_stderr q;  // the sound libraries complain there of a missing device
            available_ = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0 && open_device();
        }
        if (!available_) return;
        if (dev_ == 0 && !open_device()) return;
        if (SDL_GetQueuedAudioSize(dev_) > 0) return;  // one beep at a time
        int n = rate_ * beep_ms / 1000;
        std::vector<int16_t> wave(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            bool high = (int64_t(i) * beep_hz * 2 / rate_) % 2 == 0;
            int fade = std::min(i, n - i) < 64 ? std::min(i, n - i) : 64;  // no clicks at the edges
            wave[size_t(i)] = int16_t((high ? 6000 : -6000) * fade / 64);
        }
        SDL_QueueAudio(dev_, wave.data(), Uint32(wave.size() * sizeof(int16_t)));
        SDL_PauseAudioDevice(dev_, 0);
        ends_ = steady::now() + std::chrono::milliseconds(beep_ms + 100);
    }
    // The device is closed once the beep is over: an open one wakes SDL's
    // audio thread many times a second.
    int ms_to_close() const {
        if (dev_ == 0) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends_ - steady::now()).count();
        return left > 0 ? int(left) : 0;
    }
    void close_if_done() {
        if (dev_ != 0 && steady::now() >= ends_) close();
    }

private:
    // While SDL looks for a sound device: standard error to /dev/null.
    struct quiet_stderr {
        int saved = dup(STDERR_FILENO);
        quiet_stderr() {
            int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, STDERR_FILENO);
                ::close(null);
            }
        }
        ~quiet_stderr() {
            if (saved >= 0) {
                dup2(saved, STDERR_FILENO);
                ::close(saved);
            }
        }
    };
    // No device: silent, as a PC without a speaker.
    bool open_device() {
        SDL_AudioSpec want{}, have{};
        want.freq = 22050;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        dev_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (dev_ != 0) rate_ = have.freq;
        available_ = dev_ != 0;
        return available_;
    }
    void close() {
        if (dev_ != 0) SDL_CloseAudioDevice(dev_);
        dev_ = 0;
    }
    bool tried_ = false, available_ = false;
    SDL_AudioDeviceID dev_ = 0;
    int rate_ = 22050;
    steady::time_point ends_{};
};

// On X11 the window thread sleeps in poll() on the display connection that
// SDL opened and on an eventfd, and the pixels go with XPutImage over a
// connection of the window's own, from the thread that learns of a change:
// SDL's wait sends itself a message through the display server for every
// event that comes while it waits, a frame drawn by the window thread is a
// hop more, and SDL's window surface ends every update with a round trip to
// the server. Elsewhere (Wayland, the Linux console) SDL's wait and surface
// serve. A quit signal, whichever thread it meets, wakes the poll (SDL's
// handler only marks it for the next look at the events).
std::atomic<bool> quit_signalled{false};
std::atomic<int> signal_wake_fd{-1};

void on_quit_signal(int) {
    quit_signalled = true;
    uint64_t one = 1;
    int fd = signal_wake_fd.load();
    if (fd >= 0) [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

// From this many pixels on, the server reads an update from shared memory
// (and is waited for) rather than from the request (about 256 KB).
constexpr long shared_put_pixels = 64 * 1024;
bool shm_refused = false;  // by the server, as the shared image was attached

class sdl_window final : public window_host {
public:
    sdl_window(machine &m, const options &o) : m_(m), options_(o), pacer_(m), intake_(m), blink_(steady::now()) {}
    ~sdl_window() override {
        stop_pacing();
        m_.set_host_present(false);
        beeper_.reset();
        if (wake_fd_ >= 0) {
            signal_wake_fd = -1;
            sigaction(SIGTERM, &old_term_, nullptr);
            sigaction(SIGINT, &old_int_, nullptr);
            close(wake_fd_);
        }
        free_x_image();
        if (x_gc_) XFreeGC(x_draw_, x_gc_);
        if (x_draw_) XCloseDisplay(x_draw_);
        SDL_FreeSurface(staging_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    bool init(std::string &error) {
        // Software drawing unless the person asks for the GPU
        // (SDL_FRAMEBUFFER_ACCELERATION=1): the GPU's driver alone costs many
        // times the memory of the rest.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        // With neither X nor Wayland, only the Linux console's own display
        // (KMS) can show a window: SDL's fallbacks show nothing, and the
        // window would wait for ever for a key nobody can see to press.
        auto set = [](const char *name) { return std::getenv(name) && *std::getenv(name); };
        bool no_display = !set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("SDL_VIDEODRIVER");
        if (no_display) SDL_SetHint(SDL_HINT_VIDEODRIVER, "kmsdrm");
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            if (no_display) error = "no display to open a window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
            else error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        wake_event_ = SDL_RegisterEvents(1);
        int scale = options_.scale;
        if (scale <= 0) {
            SDL_Rect usable{0, 0, monitor_width, monitor_height};
            SDL_GetDisplayUsableBounds(0, &usable);
            scale = std::max(1, std::min(usable.w * 9 / 10 / monitor_width, usable.h * 9 / 10 / monitor_height));
        }
        Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
        if (options_.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        window_ = SDL_CreateWindow(title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   monitor_width * scale, monitor_height * scale, flags);
        if (!window_) {
            error = std::string("cannot open a window: ") + SDL_GetError();
            return false;
        }
        SDL_SetWindowMinimumSize(window_, monitor_width / 4, monitor_height / 4);
        SDL_StartTextInput();
        open_x11();
        m_.set_host_present(true);
        blink_ = blink_clock(steady::now());
        pacing_ = std::thread([this] { pace(); });
        return true;
    }

    void program_ended(int code) override {
        {
            std::lock_guard g(frame_lock_);
            end_code_ = code;
        }
        wake();
    }

    bool run() override {
        for (;;) {
            SDL_Event e;
            bool got = wait_event(e, next_wake_ms());
            // The rest of what that wait took in, without looking at the
            // connection again for each: the keys go in the sooner.
            while (got) {
                if (e.type == SDL_QUIT) return true;
                if (handle(e)) return false;
                got = SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0;
            }
            if (quit_signalled) return true;
            bool frame = false;
            {
                std::lock_guard g(frame_lock_);
                frame = frame_wanted_;
                if (end_code_ && !ended_) {
                    ended_ = true;
                    exit_code_ = *end_code_;
                    SDL_SetWindowTitle(window_, title().c_str());
                }
            }
            settle_right_alt();
            uint32_t waits = m_.wait_seq();
            bool keys_given = !typed_.empty();
            hand_over_keys();
            beeper_->close_if_done();
            if (input_at_) {
                std::lock_guard g(draw_lock_);
                blink_.input(*input_at_);
                input_at_.reset();
            }
            if (keys_given) draw_when_settled(waits);
            if (frame) {
                draw_frame();
            } else {
                std::lock_guard g(draw_lock_);
                if (full_redraw_ || phase_due()) present(full_redraw_);  // the frame drawn last, in its new phase or place
            }
            if (bell_due_.exchange(false)) beeper_->beep();  // one beep for any number rung since the last frame
        }
    }

private:
    std::string title() const {
        if (ended_) return options_.title + " ended with exit code " + std::to_string(exit_code_) + " - press a key to close";
        return options_.title + " - Zephrin Monthly";
    }

    // The X connection under SDL's window, when there is one with a visual
    // whose pixels are the frame's 0x00RRGGBB words.
    void open_x11() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11) return;
        x_display_ = info.info.x11.display;
        x_window_ = info.info.x11.window;
        SDL_GetWindowSize(window_, &x_width_, &x_height_);
        // Asked for the GPU (the hint from the environment): SDL's surface draws.
        if (!SDL_GetHintBoolean(SDL_HINT_FRAMEBUFFER_ACCELERATION, SDL_FALSE)) x_draw_ = XOpenDisplay(XDisplayString(x_display_));
        XWindowAttributes a{};
        if (x_draw_ && XGetWindowAttributes(x_draw_, x_window_, &a) && a.depth == 24 && a.visual->red_mask == 0xFF0000 &&
            a.visual->green_mask == 0x00FF00 && a.visual->blue_mask == 0x0000FF) {
            XImage *probe = XCreateImage(x_draw_, a.visual, 24, ZPixmap, 0, nullptr, 1, 1, 32, 0);
            if (probe && probe->bits_per_pixel == 32) {
                x_visual_ = a.visual;
                x_gc_ = XCreateGC(x_draw_, x_window_, 0, nullptr);
            }
            if (probe) XDestroyImage(probe);
        }
        if (!x_gc_ && x_draw_) {
            XCloseDisplay(x_draw_);  // SDL's surface converts the pixels
            x_draw_ = nullptr;
        }
        wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake_fd_ < 0) return;
        signal_wake_fd = wake_fd_;
        struct sigaction quit {};
        quit.sa_handler = on_quit_signal;
        sigemptyset(&quit.sa_mask);
        sigaction(SIGTERM, &quit, &old_term_);
        sigaction(SIGINT, &quit, &old_int_);
    }

    // The next event, waiting at most `ms` (< 0: without a limit) for one
    // or for a wake(); false on a wake or the time-out.
    bool wait_event(SDL_Event &e, int ms) {
        if (wake_fd_ < 0) return (ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, ms)) != 0;
        // Takes in what the connection holds (also what a write of ours read
        // meanwhile) and flushes ours, so the poll misses nothing.
        if (SDL_PollEvent(&e)) return true;
        pollfd p[2] = {{ConnectionNumber(x_display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        if (poll(p, 2, ms) > 0 && (p[1].revents & POLLIN)) {
            uint64_t n;
            [[maybe_unused]] ssize_t r = read(wake_fd_, &n, sizeof n);
        }
        return SDL_PollEvent(&e) != 0;
    }
    // From any thread: run()'s wait ends and it looks at what it was told.
    void wake() {
        if (wake_fd_ >= 0) {
            uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
            return;
        }
        SDL_Event e{};
        e.type = wake_event_;
        SDL_PushEvent(&e);
    }

    // Each settled screen (or due frame): drawn by the pacer's thread itself
    // on X11; elsewhere it asks the window's thread to draw it and waits
    // until it has, so the window sleeps on its one wait.
    void pace() {
        for (;;) {
            if (pacer_.wait() == frame_pacer::reason::stopped) return;
            if (x_gc_) {
                draw_frame();
                continue;
            }
            std::unique_lock g(frame_lock_);
            frame_wanted_ = true;
            g.unlock();
            wake();
            g.lock();
            frame_done_.wait(g, [this] { return !frame_wanted_ || stopping_; });
            if (stopping_) return;
        }
    }
    void stop_pacing() {
        if (!pacing_.joinable()) return;
        {
            std::lock_guard g(frame_lock_);
            stopping_ = true;
        }
        frame_done_.notify_all();
        pacer_.stop();
        pacing_.join();
    }

    // Right after a key the window's thread is awake, while the pacer's
    // would be woken only once the program has settled, and a wake-up here
    // costs more than the program's work. So this thread watches the PC for
    // the settle a short while (`waits`: the PC's count of key waits before
    // the key went in) and draws the frame itself; the pacer draws whatever
    // this leaves. Only with processors to spare beside the program and the
    // pacer, which must not wait for the one this spins on.
    void draw_when_settled(uint32_t waits) {
        if (!x_gc_ || !spin_allowed_) return;
        auto until = steady::now() + settle_spin;
        for (;;) {
            if (uint32_t now = m_.wait_seq(); now != waits) {
                waits = now;
                if (m_.idle()) {
                    if (pacer_.pending()) draw_frame();
                    return;
                }
            }
            if (steady::now() >= until) return;
            cpu_relax();
        }
    }
    static void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
    static bool spare_processors() {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 4;
    }
    static constexpr std::chrono::microseconds settle_spin{300};
    const bool spin_allowed_ = spare_processors();

    // Told to the blink once the keys have gone in: the drawing may hold
    // its lock meanwhile.
    void input_seen() { input_at_ = steady::now(); }

    // True when the run is over (a key after the program's end).
    bool handle(const SDL_Event &e) {
        switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                std::lock_guard g(draw_lock_);
                full_redraw_ = true;
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) x_width_ = e.window.data1, x_height_ = e.window.data2;
            }
            if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) input_seen();
            break;
        case SDL_KEYDOWN:
            input_seen();
            return key_down(e.key);
        case SDL_TEXTINPUT:
            if (ended_) break;
            if (right_alt_) {
                // The key's own character: Alt with it. Another one: the
                // layout's AltGr character.
                auto press = *right_alt_;
                right_alt_.reset();
                if (own_character(e.text.text, press.sym)) {
                    if (press.word) typed_.push_back(*press.word);
                    break;
                }
            } else if (suppress_text_) {
                break;
            }
            text_keys(e.text.text, typed_scan_, typed_);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_MIDDLE && !ended_) paste(SDL_GetPrimarySelectionText());
            break;
        default: break;
        }
        return false;
    }

    bool key_down(const SDL_KeyboardEvent &k) {
        SDL_Scancode code = k.keysym.scancode;
        uint16_t mods = k.keysym.mod;
        bool modifier_only = code >= SDL_SCANCODE_LCTRL && code <= SDL_SCANCODE_RGUI;
        // Scroll Lock goes on: with Ctrl it is Ctrl-Break.
        if (modifier_only || code == SDL_SCANCODE_CAPSLOCK || code == SDL_SCANCODE_NUMLOCKCLEAR ||
            code == SDL_SCANCODE_MODE)
            return false;
        if ((mods & KMOD_ALT) && (code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER)) {
            if (!k.repeat) toggle_fullscreen();
            return false;
        }
        if (ended_) return !k.repeat;
        settle_right_alt();
        suppress_text_ = false;
        typed_scan_ = pc_scan_code(code);
        if ((mods & KMOD_CTRL) && (mods & KMOD_SHIFT) && code == SDL_SCANCODE_V) {
            suppress_text_ = true;
            paste(SDL_GetClipboardText());
            return false;
        }
        auto word = key_for_press(code, k.keysym.sym, mods);
        // Right Alt is AltGr in many layouts: whether it typed a character of
        // its own shows only in the text input that follows.
        if ((mods & KMOD_RALT) && !(mods & (KMOD_LALT | KMOD_CTRL)) && is_character_key(code)) {
            right_alt_ = right_alt_press{word, k.keysym.sym};
            return false;
        }
        if (word == break_key) {
            typed_.clear();
            intake_.ctrl_break();  // at once; the rest of a paste is dropped
            return false;
        }
        if (word) {
            typed_.push_back(*word);
            suppress_text_ = true;  // Alt or Ctrl with a character key: no text of its own
        } else if (mods & (KMOD_CTRL | KMOD_ALT)) {
            suppress_text_ = true;  // a combination the PC does not have
        }
        return false;
    }

    // A right Alt press that brought no text was Alt with its key.
    void settle_right_alt() {
        if (right_alt_ && right_alt_->word) typed_.push_back(*right_alt_->word);
        right_alt_.reset();
    }

    static bool own_character(const char *text, SDL_Keycode sym) {
        if (text[0] == 0 || text[1] != 0) return false;
        auto c = uint8_t(text[0]);
        if (c >= 'A' && c <= 'Z') c = uint8_t(c - 'A' + 'a');
        return SDL_Keycode(c) == sym;
    }

    void paste(char *text) {
        if (!text) return;
        hand_over_keys();
        std::deque<uint16_t> pasted;
        text_keys(text, 0, pasted);
        for (uint16_t w : pasted) intake_.key(w, true);
        SDL_free(text);
    }

    // In the order they were pressed: Alt with right Alt waits for the text
    // input to tell it from AltGr.
    void hand_over_keys() {
        for (uint16_t w : typed_) intake_.key(w, false);
        typed_.clear();
    }

    void toggle_fullscreen() {
        bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        std::lock_guard g(draw_lock_);
        full_redraw_ = true;
    }

    // Blinking needs the timer only while something that blinks is shown.
    bool blinks() const {
        if (snap_.mode == mode_graphics_256) return false;
        if (!snap_.shape.hidden() && snap_.cursor_row < text_rows && snap_.cursor_col < text_columns) return true;
        return has_blinking_cells_;
    }
    bool phase_due() const {
        if (!blinks()) return false;
        auto now = steady::now();
        return blink_.cursor_shown(now) != drawn_cursor_phase_ || blink_.text_shown(now) != drawn_text_phase_;
    }

    // Only the blink (until it stops) and the bell's end need a timer.
    int next_wake_ms() {
        int wait = -1;
        auto now = steady::now();
        std::unique_lock g(draw_lock_);
        auto turn = blinks() ? blink_.next_turn(now) : std::nullopt;
        g.unlock();
        if (turn)
            wait = int(std::max<long>(0, std::chrono::ceil<std::chrono::milliseconds>(*turn - now).count()));
        if (int ms = beeper_->ms_to_close(); ms >= 0) wait = wait < 0 ? ms : std::min(wait, ms);
        return wait;
    }

    // A settled screen (or a due frame) from the pacer: drawn, then the
    // programs waiting for it go on. The window's thread rings the bell.
    void draw_frame() {
        std::lock_guard d(draw_lock_);
        m_.take_snapshot(snap_);
        if (snap_.bell_seq != bells_heard_) {
            bells_heard_ = snap_.bell_seq;
            bell_due_ = true;
            wake();
        }
        has_blinking_cells_ = false;
        if (snap_.blink_enabled)
            for (const auto &row : snap_.text)
                for (const auto &c : row) has_blinking_cells_ |= (c.attr & 0x80) != 0;
        present(full_redraw_);
        {
            std::lock_guard g(frame_lock_);
            pacer_.drawn(snap_.change_seq);
            frame_wanted_ = false;
        }
        frame_done_.notify_all();
    }

    // The snapshot drawn last, in the blink phase of now: only what changed
    // since the window's last picture is scaled and sent.
    void present(bool full) {
        full_redraw_ = false;
        auto now = steady::now();
        render_options o;
        o.draw_cursor = blink_.cursor_shown(now);
        o.blink_on = blink_.text_shown(now);
        int first = 0, last = text_rows - 1, first_col = 0, last_col = text_columns - 1;
        bool cells_only = !full && changed_cells(o, first, last, first_col, last_col);
        drawn_cursor_phase_ = o.draw_cursor;
        drawn_text_phase_ = o.blink_on;
        if (cells_only && first > last) return;  // nothing of the picture changed
        if (cells_only)
            render_native_cells(snap_, frame_, first, last, first_col, last_col, o);
        else
            render_native(snap_, frame_, o);
        drawn_ = drawn_screen{true, snap_.mode, snap_.cursor_row, snap_.cursor_col, snap_.shape, snap_.blink_enabled};
        std::memcpy(drawn_.text, snap_.text, sizeof drawn_.text);
        std::memcpy(drawn_.dac, snap_.dac, sizeof drawn_.dac);
        const image &frame = frame_;
        drawn_.valid = false;  // until the window has it
        canvas c;
        if (!open_canvas(c)) return;
        full |= c.fresh;
        area to = fit_4_3(c.width, c.height);
        if (to != plan_.to || frame.width != plan_.src_w || frame.height != plan_.src_h) {
            plan_ = make_plan(frame.width, frame.height, to);
            full = true;
        }
        drawn_.valid = true;
        int sx0 = 0, sy0 = 0, sx1 = frame.width, sy1 = frame.height;
        if (cells_only && !full) {
            // Only those cells were rendered: the rest is as drawn last.
            sx0 = first_col * glyph_width;
            sx1 = (last_col + 1) * glyph_width;
            sy0 = first * glyph_height;
            sy1 = (last + 1) * glyph_height;
            if (last_frame_.rgb.size() == frame.rgb.size())
                for (int y = sy0; y < sy1; ++y)
                    std::memcpy(last_frame_.pixel(sx0, y), frame.pixel(sx0, y), size_t(sx1 - sx0) * 3);
        } else if (!full && !changed_region(frame, sx0, sy0, sx1, sy1)) {
            return;
        }
        if (full) std::fill_n(c.pixels, size_t(c.pitch) * size_t(c.height), 0u);  // black around the monitor
        area drawn = scale(frame, plan_, sx0, sy0, sx1, sy1, c.pixels, c.pitch);
        if (!cells_only) last_frame_ = frame;
        if (full) drawn = {0, 0, c.width, c.height};
        if (drawn.width > 0 && drawn.height > 0) show(c, drawn);
    }

    // Where a frame's pixels are drawn before they are shown: the X image's
    // own memory, or SDL's window surface (through a surface of the frame's
    // format when the window's differs). `fresh`: new, so drawn whole.
    struct canvas {
        uint32_t *pixels = nullptr;
        int pitch = 0, width = 0, height = 0;  // in pixels
        bool fresh = false;
        SDL_Surface *surface = nullptr, *target = nullptr;
    };
    bool open_canvas(canvas &c) {
        if (x_gc_) {
            int w = x_width_, h = x_height_;
            if (w <= 0 || h <= 0) return false;
            if (!x_image_ || x_image_->width != w || x_image_->height != h) {
                free_x_image();
                if (!make_shared_image(w, h)) {
                    x_pixels_.assign(size_t(w) * size_t(h), 0);
                    x_image_ = XCreateImage(x_draw_, x_visual_, 24, ZPixmap, 0, reinterpret_cast<char *>(x_pixels_.data()),
                                            unsigned(w), unsigned(h), 32, w * 4);
                    // The words as they are in memory; Xlib turns them for the server.
                    if (x_image_) x_image_->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
                }
                c.fresh = true;
            }
            if (!x_image_) return false;
            c.pixels = reinterpret_cast<uint32_t *>(x_image_->data);
            c.pitch = x_image_->bytes_per_line / 4;
            c.width = w;
            c.height = h;
            return true;
        }
        c.surface = SDL_GetWindowSurface(window_);
        if (!c.surface) return false;
        bool direct = c.surface->format->format == SDL_PIXELFORMAT_RGB888 || c.surface->format->format == SDL_PIXELFORMAT_ARGB8888;
        if (!direct && (!staging_ || staging_->w != c.surface->w || staging_->h != c.surface->h)) {
            SDL_FreeSurface(staging_);
            staging_ = SDL_CreateRGBSurfaceWithFormat(0, c.surface->w, c.surface->h, 32, SDL_PIXELFORMAT_RGB888);
            c.fresh = true;
        }
        c.target = direct ? c.surface : staging_;
        if (!c.target) return false;
        c.pixels = static_cast<uint32_t *>(c.target->pixels);
        c.pitch = c.target->pitch / 4;
        c.width = c.target->w;
        c.height = c.target->h;
        return true;
    }
    // The drawn rectangle onto the window. On X11 a few cells go in the
    // request itself, without waiting for the server; a large part is read
    // by the server from the shared image, which is not drawn on again
    // before the server has it.
    void show(const canvas &c, const area &a) {
        if (x_gc_) {
            if (x_shm_.shmaddr && long(a.width) * a.height >= shared_put_pixels) {
                XShmPutImage(x_draw_, x_window_, x_gc_, x_image_, a.x, a.y, a.x, a.y, unsigned(a.width), unsigned(a.height), False);
                XSync(x_draw_, False);
            } else {
                XPutImage(x_draw_, x_window_, x_gc_, x_image_, a.x, a.y, a.x, a.y, unsigned(a.width), unsigned(a.height));
                XFlush(x_draw_);
            }
            return;
        }
        SDL_Rect r{a.x, a.y, a.width, a.height};
        if (c.target != c.surface) SDL_BlitSurface(c.target, &r, c.surface, &r);
        if (r.w == c.width && r.h == c.height)
            SDL_UpdateWindowSurface(window_);
        else
            SDL_UpdateWindowSurfaceRects(window_, &r, 1);
    }
    // The X image in memory shared with a local server (MIT-SHM).
    bool make_shared_image(int w, int h) {
        std::string name = XDisplayString(x_draw_);
        if (!(name.starts_with(":") || name.starts_with("unix:")) || !XShmQueryExtension(x_draw_)) return false;
        x_image_ = XShmCreateImage(x_draw_, x_visual_, 24, ZPixmap, nullptr, &x_shm_, unsigned(w), unsigned(h));
        if (!x_image_) return false;
        x_shm_.shmid = shmget(IPC_PRIVATE, size_t(x_image_->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
        void *at = x_shm_.shmid >= 0 ? shmat(x_shm_.shmid, nullptr, 0) : reinterpret_cast<void *>(-1);
        bool attached = false;
        if (at != reinterpret_cast<void *>(-1)) {
            x_shm_.shmaddr = x_image_->data = static_cast<char *>(at);
            x_shm_.readOnly = False;
            // A server that cannot attach it says so by an error, not to be fatal here.
            XSync(x_draw_, False);
            shm_refused = false;
            XErrorHandler before = XSetErrorHandler([](Display *, XErrorEvent *) {
                shm_refused = true;
                return 0;
            });
            attached = XShmAttach(x_draw_, &x_shm_) && (XSync(x_draw_, False), !shm_refused);
            XSetErrorHandler(before);
        }
        if (x_shm_.shmid >= 0) shmctl(x_shm_.shmid, IPC_RMID, nullptr);  // gone once both have let go
        if (attached) {
            std::memset(x_image_->data, 0, size_t(x_image_->bytes_per_line) * size_t(h));
            return true;
        }
        if (x_shm_.shmaddr) shmdt(x_shm_.shmaddr);
        x_shm_ = {};
        x_image_->data = nullptr;
        XDestroyImage(x_image_);
        x_image_ = nullptr;
        return false;
    }
    void free_x_image() {
        if (!x_image_) return;
        if (x_shm_.shmaddr) {
            XShmDetach(x_draw_, &x_shm_);
            XSync(x_draw_, False);
            shmdt(x_shm_.shmaddr);
            x_shm_ = {};
        }
        x_image_->data = nullptr;  // x_pixels_ or the shared memory held it
        XDestroyImage(x_image_);
        x_image_ = nullptr;
        x_pixels_.clear();
    }

    // The text cells (rows first..last, columns first_col..last_col) where
    // the snapshot differs from the one drawn last and nothing else does
    // (mode, colours, blink, cursor shape, the blink phases): then only those
    // cells need rendering and sending. No rows: nothing.
    bool changed_cells(const render_options &o, int &first, int &last, int &first_col, int &last_col) const {
        // A phase matters only where something shows it.
        bool cursor_shown = !snap_.shape.hidden() && snap_.cursor_row < text_rows && snap_.cursor_col < text_columns;
        bool cells_blink = snap_.blink_enabled && has_blinking_cells_;
        if (!drawn_.valid || !is_text_mode(snap_.mode) || drawn_.mode != snap_.mode || drawn_.shape != snap_.shape ||
            drawn_.blink_enabled != snap_.blink_enabled || (cursor_shown && o.draw_cursor != drawn_cursor_phase_) ||
            (cells_blink && o.blink_on != drawn_text_phase_) || std::memcmp(drawn_.dac, snap_.dac, sizeof drawn_.dac) != 0 ||
            frame_.width != native_text_width || frame_.height != native_text_height)
            return false;
        first = first_col = INT_MAX;
        last = last_col = -1;
        auto mark = [&](int row, int col0, int col1) {
            first = std::min(first, row);
            last = std::max(last, row);
            first_col = std::min(first_col, col0);
            last_col = std::max(last_col, col1);
        };
        for (int r = 0; r < text_rows; ++r) {
            if (std::memcmp(drawn_.text[r], snap_.text[r], sizeof drawn_.text[r]) == 0) continue;
            auto same = [&](int c) { return std::memcmp(&drawn_.text[r][c], &snap_.text[r][c], sizeof(cell)) == 0; };
            int c0 = 0, c1 = text_columns - 1;
            while (same(c0)) ++c0;
            while (same(c1)) --c1;
            mark(r, c0, c1);
        }
        if (drawn_.cursor_row != snap_.cursor_row || drawn_.cursor_col != snap_.cursor_col) {
            // The cursor's cell, at either end of the screen when off it.
            auto cursor = [&](int row, int col) {
                if (row < text_rows) mark(row, std::min(col, text_columns - 1), std::min(col, text_columns - 1));
            };
            cursor(drawn_.cursor_row, drawn_.cursor_col);
            cursor(snap_.cursor_row, snap_.cursor_col);
        }
        return true;
    }

    // The bounding box of what differs from the frame drawn last.
    bool changed_region(const image &frame, int &x0, int &y0, int &x1, int &y1) const {
        if (last_frame_.width != frame.width || last_frame_.height != frame.height) return true;
        size_t row_bytes = size_t(frame.width) * 3;
        y0 = frame.height, y1 = 0, x0 = frame.width, x1 = 0;
        for (int y = 0; y < frame.height; ++y) {
            const uint8_t *a = frame.pixel(0, y), *b = last_frame_.pixel(0, y);
            if (std::memcmp(a, b, row_bytes) == 0) continue;
            y0 = std::min(y0, y);
            y1 = y + 1;
            int l = 0, r = frame.width;
            while (l < r && std::memcmp(a + l * 3, b + l * 3, 3) == 0) ++l;
            while (r > l && std::memcmp(a + (r - 1) * 3, b + (r - 1) * 3, 3) == 0) --r;
            x0 = std::min(x0, l);
            x1 = std::max(x1, r);
        }
        return y1 > y0;
    }

    machine &m_;
    options options_;
    SDL_Window *window_ = nullptr;
    SDL_Surface *staging_ = nullptr;
    Uint32 wake_event_ = 0;
    Display *x_display_ = nullptr;  // SDL's connection; nullptr elsewhere
    Window x_window_ = 0;
    // The drawing: a connection of its own (used under draw_lock_), set
    // when the window's pixels are the frame's words.
    Display *x_draw_ = nullptr;
    Visual *x_visual_ = nullptr;
    GC x_gc_ = nullptr;
    int x_width_ = 0, x_height_ = 0;  // the window's, as SDL last said
    XImage *x_image_ = nullptr;
    std::vector<uint32_t> x_pixels_;  // the image's memory unless shared
    XShmSegmentInfo x_shm_{};
    int wake_fd_ = -1;  // the X11 wait's eventfd
    struct sigaction old_term_ {}, old_int_ {};
    frame_pacer pacer_;
    key_intake intake_;
    std::thread pacing_;
    std::mutex frame_lock_;
    std::condition_variable frame_done_;
    bool frame_wanted_ = false, stopping_ = false;
    std::optional<int> end_code_;  // told by program_ended()
    std::unique_ptr<beeper> beeper_ = std::make_unique<beeper>();

    // What is drawn, and how: by the pacer's thread (X11) or the window's.
    std::mutex draw_lock_;
    std::atomic<bool> bell_due_{false};
    snapshot snap_;
    image frame_, last_frame_;
    // What frame_ was rendered from, to render only the rows that change.
    struct drawn_screen {
        bool valid = false;
        uint8_t mode = 0, cursor_row = 0, cursor_col = 0;
        cursor_shape shape{};
        bool blink_enabled = true;
        cell text[text_rows][text_columns]{};
        rgb6 dac[256]{};
    } drawn_;
    plan plan_;
    bool full_redraw_ = true;
    bool has_blinking_cells_ = false, drawn_cursor_phase_ = true, drawn_text_phase_ = true;
    uint32_t bells_heard_ = 0;  // the PC is new: no bell before the window's
    blink_clock blink_;
    std::optional<steady::time_point> input_at_;  // a key or the focus in this batch of events

    std::deque<uint16_t> typed_;  // this batch of events' keys, for the intake
    uint8_t typed_scan_ = 0;
    bool suppress_text_ = false;
    struct right_alt_press {
        std::optional<uint16_t> word;
        SDL_Keycode sym;
    };
    std::optional<right_alt_press> right_alt_;

    bool ended_ = false;
    int exit_code_ = 0;
};

}  // namespace

std::unique_ptr<window_host> window_host::open(machine &m, const options &o, std::string &error) {
    auto w = std::make_unique<sdl_window>(m, o);
    if (!w->init(error)) return nullptr;
    return w;
}

}  // namespace pc::window
