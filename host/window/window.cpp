// SPDX-License-Identifier: GPL-3.0-or-later
#include "window.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// The VGA blinks from its 60 Hz frame count: the cursor every 8 frames,
// blinking text every 16 (3.75 Hz and 1.875 Hz for a whole on-off cycle).
constexpr int frames_per_second = 60;
constexpr int cursor_frames = 8, text_frames = 16;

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

class sdl_window final : public window_host {
public:
    sdl_window(machine &m, const options &o) : m_(m), options_(o), pacer_(m), intake_(m) {}
    ~sdl_window() override {
        stop_pacing();
        m_.set_host_present(false);
        beeper_.reset();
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
        frame_event_ = SDL_RegisterEvents(2);
        ended_event_ = frame_event_ + 1;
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
        m_.set_host_present(true);
        start_ = steady::now();
        pacing_ = std::thread([this] { pace(); });
        return true;
    }

    void program_ended(int code) override {
        SDL_Event e{};
        e.type = ended_event_;
        e.user.code = code;
        SDL_PushEvent(&e);
    }

    bool run() override {
        for (;;) {
            SDL_Event e;
            int wait = next_wake_ms();
            bool got = wait < 0 ? SDL_WaitEvent(&e) != 0 : SDL_WaitEventTimeout(&e, wait) != 0;
            bool frame = false;
            while (got) {
                if (e.type == SDL_QUIT) return true;
                if (e.type == frame_event_) frame = true;
                if (handle(e)) return false;
                got = SDL_PollEvent(&e) != 0;
            }
            settle_right_alt();
            hand_over_keys();
            beeper_->close_if_done();
            if (frame) {
                draw_frame();
            } else if (full_redraw_ || phase_due()) {
                present(full_redraw_);  // the frame drawn last, in its new phase or place
            }
        }
    }

private:
    std::string title() const {
        if (ended_) return options_.title + " ended with exit code " + std::to_string(exit_code_) + " - press a key to close";
        return options_.title + " - Zephrin Monthly";
    }

    // The pacer's thread turns each settled screen (or due frame) into a
    // window event and waits until the window has drawn it, so the loop
    // sleeps on one queue.
    void pace() {
        for (;;) {
            if (pacer_.wait() == frame_pacer::reason::stopped) return;
            std::unique_lock g(frame_lock_);
            frame_wanted_ = true;
            SDL_Event e{};
            e.type = frame_event_;
            SDL_PushEvent(&e);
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

    // True when the run is over (a key after the program's end).
    bool handle(const SDL_Event &e) {
        if (e.type == ended_event_) {
            ended_ = true;
            exit_code_ = e.user.code;
            SDL_SetWindowTitle(window_, title().c_str());
            return false;
        }
        switch (e.type) {
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED || e.window.event == SDL_WINDOWEVENT_EXPOSED)
                full_redraw_ = true;
            break;
        case SDL_KEYDOWN: return key_down(e.key);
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
        if (modifier_only || code == SDL_SCANCODE_CAPSLOCK || code == SDL_SCANCODE_NUMLOCKCLEAR ||
            code == SDL_SCANCODE_SCROLLLOCK || code == SDL_SCANCODE_MODE)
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
        full_redraw_ = true;
    }

    long frame_now() const {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(steady::now() - start_).count();
        return long(ms * frames_per_second / 1000);
    }
    bool cursor_phase(long frame) const { return (frame / cursor_frames) % 2 == 0; }
    bool text_phase(long frame) const { return (frame / text_frames) % 2 == 0; }

    // Blinking needs the timer only while something that blinks is shown.
    bool blinks() const {
        if (snap_.mode == mode_graphics_256) return false;
        if (!snap_.shape.hidden() && snap_.cursor_row < text_rows && snap_.cursor_col < text_columns) return true;
        return has_blinking_cells_;
    }
    bool phase_due() const {
        if (!blinks()) return false;
        long f = frame_now();
        return cursor_phase(f) != drawn_cursor_phase_ || text_phase(f) != drawn_text_phase_;
    }

    // Only the blink and the bell's end need a timer.
    int next_wake_ms() const {
        int wait = -1;
        if (blinks()) {
            long next = (frame_now() / cursor_frames + 1) * cursor_frames;
            auto due = start_ + std::chrono::milliseconds(next * 1000 / frames_per_second + 1);
            wait = int(std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - steady::now()).count()));
        }
        if (int ms = beeper_->ms_to_close(); ms >= 0) wait = wait < 0 ? ms : std::min(wait, ms);
        return wait;
    }

    // A settled screen (or a due frame) from the pacer: drawn, then the
    // programs waiting for it go on.
    void draw_frame() {
        m_.take_snapshot(snap_);
        if (snap_.bell_seq != bells_heard_) {
            beeper_->beep();  // one beep for any number rung since the last frame
            bells_heard_ = snap_.bell_seq;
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
        long f = frame_now();
        render_options o;
        o.draw_cursor = cursor_phase(f);
        o.blink_on = text_phase(f);
        int first = 0, last = text_rows - 1;
        bool rows_only = !full && changed_rows(o, first, last);
        drawn_cursor_phase_ = o.draw_cursor;
        drawn_text_phase_ = o.blink_on;
        if (rows_only && first > last) return;  // nothing of the picture changed
        if (rows_only)
            render_native_rows(snap_, frame_, first, last, o);
        else
            render_native(snap_, frame_, o);
        drawn_ = drawn_screen{true, snap_.mode, snap_.cursor_row, snap_.cursor_col, snap_.shape, snap_.blink_enabled};
        std::memcpy(drawn_.text, snap_.text, sizeof drawn_.text);
        std::memcpy(drawn_.dac, snap_.dac, sizeof drawn_.dac);
        const image &frame = frame_;
        SDL_Surface *surface = SDL_GetWindowSurface(window_);
        drawn_.valid = false;  // until the window has it
        if (!surface) return;
        bool direct = surface->format->format == SDL_PIXELFORMAT_RGB888 || surface->format->format == SDL_PIXELFORMAT_ARGB8888;
        area to = fit_4_3(surface->w, surface->h);
        if (to != plan_.to || frame.width != plan_.src_w || frame.height != plan_.src_h) {
            plan_ = make_plan(frame.width, frame.height, to);
            full = true;
        }
        if (!direct && (!staging_ || staging_->w != surface->w || staging_->h != surface->h)) {
            SDL_FreeSurface(staging_);
            staging_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
            full = true;
        }
        SDL_Surface *target = direct ? surface : staging_;
        if (!target) return;
        drawn_.valid = true;
        int sx0 = 0, sy0 = 0, sx1 = frame.width, sy1 = frame.height;
        if (rows_only && !full) {
            // Only those rows were rendered: the rest is as drawn last.
            sy0 = first * glyph_height;
            sy1 = (last + 1) * glyph_height;
            size_t at = size_t(sy0) * size_t(frame.width) * 3, size = size_t(sy1 - sy0) * size_t(frame.width) * 3;
            if (last_frame_.rgb.size() == frame.rgb.size()) std::memcpy(last_frame_.rgb.data() + at, frame.rgb.data() + at, size);
        } else if (!full && !changed_region(frame, sx0, sy0, sx1, sy1)) {
            return;
        }
        SDL_LockSurface(target);
        auto *pixels = static_cast<uint32_t *>(target->pixels);
        int pitch = target->pitch / 4;
        if (full) std::memset(target->pixels, 0, size_t(target->pitch) * size_t(target->h));  // black around the monitor
        area drawn = scale(frame, plan_, sx0, sy0, sx1, sy1, pixels, pitch);
        SDL_UnlockSurface(target);
        if (!rows_only) last_frame_ = frame;
        SDL_Rect r{drawn.x, drawn.y, drawn.width, drawn.height};
        if (full) r = {0, 0, surface->w, surface->h};
        if (!direct) SDL_BlitSurface(staging_, &r, surface, &r);
        if (full)
            SDL_UpdateWindowSurface(window_);
        else if (r.w > 0 && r.h > 0)
            SDL_UpdateWindowSurfaceRects(window_, &r, 1);
    }

    // Text rows first..last, where the snapshot differs from the one drawn last
    // and nothing else does (mode, colours, blink, cursor shape, the blink
    // phases): then only those need rendering. An empty range: nothing.
    bool changed_rows(const render_options &o, int &first, int &last) const {
        // A phase matters only where something shows it.
        bool cursor_shown = !snap_.shape.hidden() && snap_.cursor_row < text_rows && snap_.cursor_col < text_columns;
        bool cells_blink = snap_.blink_enabled && has_blinking_cells_;
        if (!drawn_.valid || !is_text_mode(snap_.mode) || drawn_.mode != snap_.mode || drawn_.shape != snap_.shape ||
            drawn_.blink_enabled != snap_.blink_enabled || (cursor_shown && o.draw_cursor != drawn_cursor_phase_) ||
            (cells_blink && o.blink_on != drawn_text_phase_) || std::memcmp(drawn_.dac, snap_.dac, sizeof drawn_.dac) != 0 ||
            frame_.width != native_text_width || frame_.height != native_text_height)
            return false;
        first = text_rows;
        last = -1;
        auto mark = [&](int row) {
            first = std::min(first, row);
            last = std::max(last, row);
        };
        for (int r = 0; r < text_rows; ++r)
            if (std::memcmp(drawn_.text[r], snap_.text[r], sizeof drawn_.text[r]) != 0) mark(r);
        if (drawn_.cursor_row != snap_.cursor_row || drawn_.cursor_col != snap_.cursor_col) {
            if (drawn_.cursor_row < text_rows) mark(drawn_.cursor_row);
            if (snap_.cursor_row < text_rows) mark(snap_.cursor_row);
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
    Uint32 frame_event_ = 0, ended_event_ = 0;
    frame_pacer pacer_;
    key_intake intake_;
    std::thread pacing_;
    std::mutex frame_lock_;
    std::condition_variable frame_done_;
    bool frame_wanted_ = false, stopping_ = false;
    std::unique_ptr<beeper> beeper_ = std::make_unique<beeper>();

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
    steady::time_point start_;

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
