// SPDX-License-Identifier: GPL-3.0-or-later
#include "animation.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace pc {

// Records the machine's screen on a background thread and later writes the run as an animated GIF.
// The constructor takes the first screen before the thread starts; the thread then waits on the
// pacer, takes a snapshot and keeps it only if it differs from the last one kept. stop joins the
// thread and takes the final screen, so screens_ is never used by two threads at once and needs no
// lock here. write calls stop, renders the kept screens and stores each as the box that changed,
// shown until the next change.
animation_recorder::animation_recorder(machine &m)
    : m_(m), pacer_(m, min_frame), start_(clock::now()) {
    auto s = std::make_unique<snapshot>();
    take(*s);  // the screen as the run starts
    // As a drawing host: a program that waits for a key waits for its frame
    // first, so no settled screen is left out (a key typed at once would
    // take it away).
    m_.set_host_present(true);
    thread_ = std::thread([this] { record(); });
}

animation_recorder::~animation_recorder() { stop(); }

void animation_recorder::record() {
    auto s = std::make_unique<snapshot>();
    for (;;) {
        if (pacer_.wait() == frame_pacer::reason::stopped) return;
        // A screen that settles right after a frame waits its turn, and
        // shows what came meanwhile.
        if (clock::now() < last_ + min_frame) std::this_thread::sleep_until(last_ + min_frame);
        take(*s);
        // Reported even when take kept nothing, since this change has been looked at either way.
        pacer_.drawn(s->change_seq);
    }
}

void animation_recorder::take(snapshot &s) {
    m_.take_snapshot(s);
    screen n{};
    n.mode = s.mode;
    n.cursor_row = s.cursor_row;
    n.cursor_col = s.cursor_col;
    n.shape = s.shape;
    n.blink_enabled = s.blink_enabled;
    std::memcpy(n.text.data(), s.text, sizeof s.text);
    std::copy(std::begin(s.dac), std::end(s.dac), n.dac.begin());
    // Left empty in the other modes, which saves memory and lets the comparison below work for
    // every mode.
    if (s.mode == mode_graphics_256) n.framebuffer.assign(std::begin(s.framebuffer), std::end(s.framebuffer));
    if (!screens_.empty()) {
        const screen &o = screens_.back();
        if (o.mode == n.mode && o.cursor_row == n.cursor_row && o.cursor_col == n.cursor_col && o.shape == n.shape &&
            o.blink_enabled == n.blink_enabled && o.text == n.text && o.dac == n.dac && o.framebuffer == n.framebuffer)
            return;  // counted as a change, looks the same
    }
    // Only a kept screen moves last_, so a wake-up that showed nothing new does not hold back the
    // next one.
    last_ = clock::now();
    n.at = last_ - start_;
    screens_.push_back(std::move(n));
}

// Called by both write and the destructor; the second call finds no joinable thread and returns,
// so the final screen is taken once.
void animation_recorder::stop() {
    if (!thread_.joinable()) return;
    pacer_.stop();
    thread_.join();
    m_.set_host_present(false);
    // Catches a change that came after the thread's last snapshot. It is taken after the join
    // because take alters screens_ and last_.
    auto s = std::make_unique<snapshot>();
    take(*s);
}

namespace {

struct gif_closer {
    void operator()(GifFileType *g) const {
        int e = 0;
        EGifCloseFile(g, &e);
    }
};

// One frame's part that changed, as colour indices with its own colour table.
struct gif_frame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::vector<GifColorType> colours;
    long centiseconds = 0;  // when it shows, from the start
};

uint32_t rgb_at(const std::vector<uint8_t> &canvas, size_t i) {
    return uint32_t(canvas[i * 3]) << 16 | uint32_t(canvas[i * 3 + 1]) << 8 | canvas[i * 3 + 2];
}

// The changed box of `next` against `shown` (all of it when nothing shows
// yet); nullopt when nothing changed.
std::optional<gif_frame> changed_part(const std::vector<uint8_t> &shown, const std::vector<uint8_t> &next, int w,
                                      int h) {
    // Starts as an inverted box that the first differing pixel replaces. Changes at x 10 and 25 in
    // rows 3 and 5 give left 10, top 3, width 16 and height 3.
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    if (shown.empty()) {
        x0 = y0 = 0, x1 = w - 1, y1 = h - 1;
    } else {
        for (int y = 0; y < h; ++y) {
            const uint8_t *a = &shown[size_t(y * w) * 3], *b = &next[size_t(y * w) * 3];
            // Equal rows are passed over whole, so single pixels are compared only in rows that
            // differ.
            if (std::memcmp(a, b, size_t(w) * 3) == 0) continue;
            y0 = std::min(y0, y), y1 = y;
            for (int x = 0; x < w; ++x)
                if (std::memcmp(a + x * 3, b + x * 3, 3) != 0) x0 = std::min(x0, x), x1 = std::max(x1, x);
        }
        if (y1 < 0) return std::nullopt;
    }
    gif_frame f;
    f.left = x0, f.top = y0, f.width = x1 - x0 + 1, f.height = y1 - y0 + 1;
    f.pixels.resize(size_t(f.width) * size_t(f.height));
    // The renderer's screens have at most 256 colours (16 in text, the
    // colour table in mode 0x13); a picture with more (none so far) takes
    // the nearest of the first 256.
    std::unordered_map<uint32_t, uint8_t> index;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            uint32_t c = rgb_at(next, size_t((f.top + y) * w + f.left + x));
            auto it = index.find(c);
            uint8_t i;
            if (it != index.end()) {
                i = it->second;
            } else if (f.colours.size() < 256) {
                i = uint8_t(f.colours.size());
                f.colours.push_back({GifByteType(c >> 16), GifByteType(c >> 8), GifByteType(c)});
                index.emplace(c, i);
            } else {
                long best = -1;
                i = 0;
                for (size_t k = 0; k < f.colours.size(); ++k) {
                    long dr = long(c >> 16 & 255) - f.colours[k].Red, dg = long(c >> 8 & 255) - f.colours[k].Green,
                         db = long(c & 255) - f.colours[k].Blue;
                    long d = dr * dr + dg * dg + db * db;
                    if (best < 0 || d < best) best = d, i = uint8_t(k);
                }
                // Remembers the nearest match too, so the search runs once for each extra colour.
                index.emplace(c, i);
            }
            f.pixels[size_t(y * f.width + x)] = i;
        }
    return f;
}

bool put_frame(GifFileType *gif, const gif_frame &f, long delay_cs, std::string &error) {
    // A GIF colour table holds a power of two of entries, at least 2: 5 colours take a table of 8,
    // the rest filled with black.
    int size = 2;
    while (size < int(f.colours.size())) size *= 2;
    std::vector<GifColorType> table(f.colours);
    table.resize(size_t(size), GifColorType{0, 0, 0});
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject *)> map(GifMakeMapObject(size, table.data()),
                                                                     GifFreeMapObject);
    GraphicsControlBlock gcb{};
    // Leaves the earlier picture standing, which is what allows a frame to carry only its changed
    // box.
    gcb.DisposalMode = DISPOSE_DO_NOT;
    gcb.UserInputFlag = false;
    // The format keeps the delay in 16 bits. A delay of 0 or 1 is raised to 2, which is 20 ms.
    gcb.DelayTime = int(std::clamp(delay_cs, 2L, 65535L));
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (!map || EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR ||
        EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, map.get()) == GIF_ERROR) {
        error = GifErrorString(gif->Error);
        return false;
    }
    for (int y = 0; y < f.height; ++y)
        if (EGifPutLine(gif, const_cast<GifPixelType *>(&f.pixels[size_t(y * f.width)]), f.width) == GIF_ERROR) {
            error = GifErrorString(gif->Error);
            return false;
        }
    return true;
}

// Rounds to the nearest hundredth: 14999 µs gives 1, 15000 gives 2. Delays are differences of
// rounded times from the start, so rounding errors do not add up: screens at 0, 33.3 and 66.6 ms
// become 0, 3 and 7, with delays of 3 and 4.
long centiseconds(animation_recorder::clock::duration d) {
    return long((std::chrono::duration_cast<std::chrono::microseconds>(d).count() + 5000) / 10000);
}

}  // namespace

bool animation_recorder::write(const std::string &path, const std::function<image(const snapshot &)> &render,
                               std::string &error) {
    stop();
    auto s = std::make_unique<snapshot>();
    // Refills one shared snapshot, so the reference it returns holds a screen only until the next
    // call.
    auto to_snapshot = [&](const screen &n) -> snapshot & {
        s->mode = n.mode;
        s->cursor_row = n.cursor_row;
        s->cursor_col = n.cursor_col;
        s->shape = n.shape;
        s->blink_enabled = n.blink_enabled;
        std::memcpy(s->text, n.text.data(), sizeof s->text);
        std::copy(n.dac.begin(), n.dac.end(), std::begin(s->dac));
        if (!n.framebuffer.empty()) std::copy(n.framebuffer.begin(), n.framebuffer.end(), std::begin(s->framebuffer));
        return *s;
    };
    // The canvas: the largest of the sizes the run's modes render at.
    std::map<uint8_t, std::pair<int, int>> sizes;
    int w = 0, h = 0;
    for (const auto &n : screens_) {
        // One rendering stands for its whole mode, so render must give every screen of a mode the
        // same size; the centring and row copies below rely on it.
        if (sizes.count(n.mode)) continue;
        image img = render(to_snapshot(n));
        sizes[n.mode] = {img.width, img.height};
        w = std::max(w, img.width), h = std::max(h, img.height);
    }
    int e = 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);  // as a PNG is made
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    // From here the GIF handle owns the descriptor, and gif_closer closes both on each early
    // return. When opening fails, the descriptor is still ours to close.
    std::unique_ptr<GifFileType, gif_closer> gif(EGifOpenFileHandle(fd, &e));
    if (!gif) {
        close(fd);
        error = path + ": " + GifErrorString(e);
        return false;
    }
    EGifSetGifVersion(gif.get(), true);
    static const GifByteType netscape[] = "NETSCAPE2.0";
    static const GifByteType loop_forever[] = {1, 0, 0};
    if (EGifPutScreenDesc(gif.get(), w, h, 8, 0, nullptr) == GIF_ERROR ||
        EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), 11, netscape) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), 3, loop_forever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif.get()) == GIF_ERROR) {
        error = path + ": " + GifErrorString(gif->Error);
        return false;
    }
    // shown starts empty, which makes changed_part return the whole canvas for the first frame.
    std::vector<uint8_t> shown, next(size_t(w) * size_t(h) * 3);
    std::optional<gif_frame> pending;  // written once the next one says how long it stays
    for (const auto &n : screens_) {
        image img = render(to_snapshot(n));
        std::fill(next.begin(), next.end(), 0);
        // Smaller pictures are centred on black: one 640 wide on a canvas of 720 starts at column
        // 40.
        int left = (w - img.width) / 2, top = (h - img.height) / 2;
        for (int y = 0; y < img.height; ++y)
            std::memcpy(&next[size_t((top + y) * w + left) * 3], img.pixel(0, y), size_t(img.width) * 3);
        auto f = changed_part(shown, next, w, h);
        // A screen that renders the same is dropped, and its time goes to the pending frame, which
        // stays in place.
        if (!f) continue;
        f->centiseconds = centiseconds(n.at);
        // A pending frame from 120 followed by a change at 150 is written with a delay of 30.
        if (pending && !put_frame(gif.get(), *pending, f->centiseconds - pending->centiseconds, error)) return false;
        pending = std::move(f);
        // The swap saves a copy. After the first frame next receives the empty vector, so it is
        // brought back to full size.
        shown.swap(next);
        next.resize(shown.size());
    }
    // The last frame has no successor to measure against, so it gets a fixed hold.
    if (pending && !put_frame(gif.get(), *pending, centiseconds(last_hold), error)) return false;
    // Released first so that gif_closer does not close it a second time; closing by hand lets a
    // failure at the end of the file be reported.
    GifFileType *g = gif.release();
    if (EGifCloseFile(g, &e) == GIF_ERROR) {
        error = path + ": " + GifErrorString(e);
        return false;
    }
    return true;
}

}  // namespace pc
