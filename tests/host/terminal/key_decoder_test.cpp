// SPDX-License-Identifier: GPL-3.0-or-later
// The key decoder: what real terminals send for each key, whole and split
// into single bytes, becomes the keyboard BIOS's key word; libvterm's own key
// encoder agrees; unknown sequences vanish whole; answers are told apart.
#include "terminal/key_decoder.h"
#include "terminal/capabilities.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using pc::term::input_event;
using pc::term::key_decoder;
using kind = input_event::kind;

// The tables below have room for one word a row, so these two values stand for outcomes that are
// no key word at all. expected_events() catches both before it builds a key event. They lie above
// 0xFF00, where the fuzz target accepts no key word from the decoder, so they can't hide a real
// one.
constexpr uint16_t nothing = 0xFFFF;  // the key gives no key word at all
constexpr uint16_t ctrl_break = 0xFFFE;

// One key as some terminal sends it. The same key may have several rows with different bytes, and
// rows for different keys may share bytes: 0x08 stands for both ctrl+h and ctrl+BackSpace, and
// must then give the same word, 0x2308, in both.
struct recorded_key {
    const char *key;  // as the recording names it
    // Ends at the first NUL like any C string, so a key whose own byte is NUL can't be read from
    // here directly; go through bytes_of().
    const char *bytes;
    // As the keyboard BIOS gives it: scan code in the high byte, character in the low one. Enter
    // is 0x1C0D, scan code 1C and carriage return 0D. A key without a character has a low byte of
    // 0 (F1 is 0x3B00), and a character with no key of its own has a high byte of 0 (e acute is
    // 0x0082).
    uint16_t word;
    // Read only for the failure message; it changes nothing in what is tested.
    const char *who;
};

// Rows of terminal-keys.tsv: bytes a raw-mode reader received from xterm 379,
// VTE (sakura), kitty 0.26.5 and tmux 3.3a, with and without the modes the
// host turns on; and the key word the PC's keyboard gives for that key.
const recorded_key recorded[] = {
    {"F1", "\eOP", 0x3B00, "xterm, VTE, kitty, tmux"},
    {"F1", "\e[P", 0x3B00, "kitty, keyboard protocol"},
    {"F2", "\eOQ", 0x3C00, "xterm, VTE, kitty, tmux"},
    {"F2", "\e[Q", 0x3C00, "kitty, keyboard protocol"},
    {"F3", "\eOR", 0x3D00, "xterm, VTE, kitty, tmux"},
    {"F3", "\e[R", 0x3D00, "kitty, keyboard protocol"},
    {"F4", "\eOS", 0x3E00, "xterm, VTE, kitty, tmux"},
    {"F4", "\e[S", 0x3E00, "kitty, keyboard protocol"},
    {"F5", "\e[15~", 0x3F00, "all"},
    {"F6", "\e[17~", 0x4000, "all"},
    {"F7", "\e[18~", 0x4100, "all"},
    {"F8", "\e[19~", 0x4200, "all"},
    {"F9", "\e[20~", 0x4300, "all"},
    {"F10", "\e[21~", 0x4400, "all"},
    {"F11", "\e[23~", 0x8500, "xterm, kitty, tmux"},
    {"F12", "\e[24~", 0x8600, "all"},
    {"shift+F1", "\e[1;2P", 0x5400, "all"},
    {"shift+F2", "\e[1;2Q", 0x5500, "all"},
    {"shift+F5", "\e[15;2~", 0x5800, "all"},
    {"shift+F10", "\e[21;2~", 0x5D00, "all"},
    {"shift+F11", "\e[23;2~", 0x8700, "xterm, kitty, tmux"},
    {"shift+F12", "\e[24;2~", 0x8800, "all"},
    {"ctrl+F1", "\e[1;5P", 0x5E00, "all"},
    {"ctrl+F2", "\e[1;5Q", 0x5F00, "all"},
    {"ctrl+F5", "\e[15;5~", 0x6200, "all"},
    {"ctrl+F10", "\e[21;5~", 0x6700, "all"},
    {"ctrl+F12", "\e[24;5~", 0x8A00, "all"},
    {"alt+F1", "\e[1;3P", 0x6800, "all"},
    {"alt+F2", "\e[1;3Q", 0x6900, "all"},
    {"alt+F5", "\e[15;3~", 0x6C00, "all"},
    {"alt+F10", "\e[21;3~", 0x7100, "all"},
    {"alt+F12", "\e[24;3~", 0x8C00, "all"},
    {"Up", "\e[A", 0x4800, "all"},
    {"Down", "\e[B", 0x5000, "all"},
    {"Left", "\e[D", 0x4B00, "all"},
    {"Right", "\e[C", 0x4D00, "all"},
    {"Home", "\e[H", 0x4700, "xterm, VTE, kitty"},
    {"Home", "\e[1~", 0x4700, "tmux"},
    {"End", "\e[F", 0x4F00, "xterm, VTE, kitty"},
    {"End", "\e[4~", 0x4F00, "tmux"},
    {"Prior", "\e[5~", 0x4900, "all"},
    {"Next", "\e[6~", 0x5100, "all"},
    {"Insert", "\e[2~", 0x5200, "all"},
    {"Delete", "\e[3~", 0x5300, "all"},
    {"ctrl+Up", "\e[1;5A", 0x8D00, "all"},
    {"ctrl+Down", "\e[1;5B", 0x9100, "all"},
    {"ctrl+Left", "\e[1;5D", 0x7300, "all"},
    {"ctrl+Right", "\e[1;5C", 0x7400, "all"},
    {"ctrl+Home", "\e[1;5H", 0x7700, "all"},
    {"ctrl+End", "\e[1;5F", 0x7500, "all"},
    {"ctrl+Prior", "\e[5;5~", 0x8400, "all"},
    {"ctrl+Next", "\e[6;5~", 0x7600, "all"},
    {"ctrl+Insert", "\e[2;5~", 0x9200, "xterm, kitty, tmux"},
    {"ctrl+Delete", "\e[3;5~", 0x9300, "all"},
    {"shift+Up", "\e[1;2A", 0x4800, "all"},
    {"shift+Home", "\e[1;2H", 0x4700, "xterm, kitty, tmux"},
    {"shift+Insert", "\e[2;2~", 0x5200, "tmux"},
    {"shift+Delete", "\e[3;2~", 0x5300, "all"},
    {"alt+Up", "\e[1;3A", 0x9800, "all"},
    {"alt+Home", "\e[1;3H", 0x9700, "all"},
    {"alt+Delete", "\e[3;3~", 0xA300, "all"},
    {"alt+a", "\xc3\xa1", 0x00A0, "xterm without Alt-sends-Esc: the letter with the 8th bit, here CP437's a acute"},
    {"alt+a", "\ea", 0x1E00, "xterm with Alt-sends-Esc, VTE, kitty, tmux"},
    {"alt+a", "\e[97;3u", 0x1E00, "kitty, keyboard protocol"},
    {"alt+x", "\xc3\xb8", nothing, "xterm without Alt-sends-Esc: o slash, not in CP437"},
    {"alt+x", "\ex", 0x2D00, "xterm with Alt-sends-Esc, VTE, kitty, tmux"},
    {"alt+x", "\e[120;3u", 0x2D00, "kitty, keyboard protocol"},
    {"alt+1", "\xc2\xb1", 0x00F1, "xterm without Alt-sends-Esc: plus-minus"},
    {"alt+1", "\e1", 0x7800, "xterm with Alt-sends-Esc, VTE, kitty, tmux"},
    {"alt+1", "\e[49;3u", 0x7800, "kitty, keyboard protocol"},
    {"alt+shift+a", "\xc3\x81", nothing, "xterm without Alt-sends-Esc: A acute, not in CP437"},
    {"alt+shift+a", "\eA", 0x1E00, "xterm with Alt-sends-Esc, VTE, kitty, tmux"},
    {"alt+shift+a", "\e[97:65;4u", 0x1E00, "kitty, keyboard protocol with alternate keys"},
    {"ctrl+a", "\x01", 0x1E01, "all but kitty's protocol"},
    {"ctrl+a", "\e[97;5u", 0x1E01, "kitty, keyboard protocol"},
    {"ctrl+c", "\x03", 0x2E03, "all but kitty's protocol"},
    {"ctrl+c", "\e[99;5u", 0x2E03, "kitty, keyboard protocol"},
    {"ctrl+h", "\x08", 0x2308, "all but kitty's protocol"},
    {"ctrl+h", "\e[104;5u", 0x2308, "kitty, keyboard protocol"},
    {"Escape", "\e", 0x011B, "all but kitty's protocol, after the wait"},
    {"Escape", "\e[27u", 0x011B, "kitty, keyboard protocol"},
    {"Tab", "\t", 0x0F09, "all"},
    {"shift+Tab", "\e[Z", 0x0F00, "xterm, VTE, kitty, tmux"},
    {"shift+Tab", "\e[9;2u", 0x0F00, "kitty, keyboard protocol"},
    {"BackSpace", "\x7f", 0x0E08, "all"},
    {"ctrl+BackSpace", "\x08", 0x2308, "xterm, VTE, kitty: the same byte as Ctrl+H"},
    {"ctrl+BackSpace", "\e[127;5u", 0x0E7F, "kitty, keyboard protocol; tmux with extended keys"},
    {"alt+BackSpace", "\xc3\xbf", 0x0098, "xterm without Alt-sends-Esc: y diaeresis"},
    {"alt+BackSpace", "\e\x7f", 0x0E00, "xterm with Alt-sends-Esc, VTE, kitty, tmux"},
    {"alt+BackSpace", "\e[127;3u", 0x0E00, "kitty, keyboard protocol"},
    {"Return", "\r", 0x1C0D, "all"},
    {"ctrl+Return", "\e[27;5;13~", 0x1C0A, "xterm with modifyOtherKeys"},
    {"ctrl+Return", "\e[13;5u", 0x1C0A, "kitty, keyboard protocol; tmux with extended keys"},
    {"alt+Return", "\e\r", 0x1C00, "VTE, kitty, tmux"},
    {"alt+Return", "\e[13;3u", 0x1C00, "kitty, keyboard protocol"},
    {"ctrl+Pause", "\e[57362;5u", ctrl_break, "kitty; Ghostty too"},
    {"Pause (foot: its Ctrl+Pause is Break, which it does not report)", "\e[57362u", ctrl_break, "foot"},
    {"ctrl+space", std::string_view("\0", 1).data(), 0x0300, "all but kitty's protocol: NUL, the PC's Ctrl+2"},
    {"ctrl+space", "\e[32;5u", 0x3920, "kitty, keyboard protocol"},
    {"KP_Home", "\e[57423u", 0x4700, "kitty, keyboard protocol"},
    {"KP_Home", "7", 0x0837, "tmux"},
    {"KP_Begin", "\e[E", 0x4C00, "xterm, VTE, kitty"},
    {"KP_Begin", "5", 0x0635, "tmux"},
    {"KP_Add", "+", 0x0D2B, "all"},
    {"KP_Enter", "\e[57414u", 0x1C0D, "kitty, keyboard protocol"},
    {"KP_Enter", "\n", 0x240A, "tmux: the byte of Ctrl+J"},
    // Terminals the recording does not cover.
    {"F1", "\e[[A", 0x3B00, "Linux console"},
    {"F5", "\e[[E", 0x3F00, "Linux console"},
    {"shift+F1", "\e[25~", 0x5400, "Linux console"},
    {"shift+F8", "\e[34~", 0x5B00, "Linux console"},
    {"KP_Begin", "\e[G", 0x4C00, "Linux console"},
    {"F1", "\e[11~", 0x3B00, "rxvt"},
    {"ctrl+F1", "\e[11^", 0x5E00, "rxvt"},
    {"shift+F5", "\e[15$", 0x5800, "rxvt"},
    {"Home", "\e[7~", 0x4700, "rxvt"},
    {"End", "\e[8~", 0x4F00, "rxvt"},
    {"ctrl+Up", "\eOa", 0x8D00, "rxvt"},
    {"shift+Up", "\e[a", 0x4800, "rxvt"},
    {"alt+Up", "\e\e[A", 0x9800, "rxvt"},
    {"ctrl+Delete", "\e[3^", 0x9300, "rxvt"},
    {"Up", "\eOA", 0x4800, "application cursor mode"},
    // Read in the terminals' sources, under the host's kitty keyboard flags (1).
    // foot: kitty-keymap.h has Pause 57362 and Scroll_Lock 57359 (no modifier)
    // but no Break, and input.c's kitty_kbd_protocol() sends nothing for a
    // keysym in neither that table nor Unicode, whatever the flags: Ctrl+Pause,
    // which its key map makes Break, is lost. Ghostty (src/input/kitty.zig,
    // key_encode.zig kitty()) encodes the physical key: Ctrl+Pause stays Pause.
    // kitty takes Scroll Lock for a modifier (keys.c), sent only under flag 8.
    {"shift+Pause", "\e[57362;2u", ctrl_break, "foot, kitty, Ghostty"},
    {"ctrl+Scroll_Lock", "\e[57359;5u", ctrl_break, "foot, Ghostty"},
    {"ctrl+Scroll_Lock with Num Lock on", "\e[57359;133u", ctrl_break, "foot, Ghostty: the lock's bit 128"},
    {"Scroll_Lock", "\e[57359u", nothing, "foot, Ghostty: Scroll Lock alone is no PC key word"},
    {"ctrl+alt+Scroll_Lock", "\e[57359;7u", nothing, "foot, Ghostty"},
    {"ctrl+F1", "\eO5P", 0x5E00, "old xterm"},
    {"e acute", "\xc3\xa9", 0x0082, "UTF-8: CP437's e acute"},
    {"pound", "\xc2\xa3", 0x009C, "UTF-8: CP437's pound sign"},
    {"box corner", "\xe2\x95\x94", 0x00C9, "UTF-8: CP437's double top left corner"},
};

// Ctrl+Space is the single byte NUL, which as a C string looks empty. It is recognised by its name
// and rebuilt with an explicit length of one; without that the decoder would be fed nothing and
// the row would fail. A new row that holds a NUL needs the same treatment here.
std::string bytes_of(const recorded_key &k) {
    return k.bytes[0] == 0 && std::string_view(k.key) == "ctrl+space" ? std::string(1, '\0') : std::string(k.bytes);
}

// Feeds the bytes in one go or byte by byte, then lets the Esc wait pass.
std::vector<input_event> decode(const std::string &bytes, bool by_byte) {
    // A new decoder for each call, so half a sequence left by one case can't run into the next. It
    // stays in its starting state: no answers and no cursor report are expected.
    key_decoder d;
    std::vector<input_event> out;
    // Each view covers the loop's own copy of one character and is good only during that feed()
    // call, so the decoder has to keep the unfinished bytes themselves and not the view.
    if (by_byte)
        for (char c : bytes) d.feed(std::string_view(&c, 1), out);
    else
        d.feed(bytes, out);
    // No clock runs here: the wait is over when timeout() is called. A lone Esc stays pending
    // after feed() and becomes 0x011B only at this point, while a complete sequence such as CSI A
    // leaves nothing pending and skips the call.
    if (d.pending()) d.timeout(out);
    return out;
}

std::vector<input_event> expected_events(uint16_t word) {
    if (word == nothing) return {};
    if (word == ctrl_break) return {{kind::ctrl_break}};
    return {{kind::key, word}};
}

// For failure messages. It shows the kind and the word alone, so two events that differ only in
// another field, such as the pasted mark, look alike here. No events give an empty string.
std::string hex(const std::vector<input_event> &events) {
    std::string s;
    for (const auto &e : events) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "[kind %d word %04x] ", int(e.what), e.word);
        s += buf;
    }
    return s;
}

// The expectations don't stop the test, so one run reports every row that fails. A row marked
// `nothing` passes only if no event comes out at all.
TEST(key_decoder, recorded_sequences_give_their_key_words_whole_and_byte_by_byte) {
    for (const auto &k : recorded) {
        std::string bytes = bytes_of(k);
        // The second round cuts each sequence at every byte, as a slow link may: ESC, then [, then
        // A must still give the one word 0x4800, with no event for the parts.
        for (bool by_byte : {false, true}) {
            auto got = decode(bytes, by_byte);
            EXPECT_EQ(got, expected_events(k.word))
                << k.key << " from " << k.who << (by_byte ? ", byte by byte" : ", whole") << ": " << hex(got);
        }
    }
}

// Joins the rows into one long input, which shows that each sequence ends exactly where it should:
// a byte too many or too few taken by one key would spoil the next.
TEST(key_decoder, keys_typed_in_one_read_stay_apart_and_in_order) {
    std::string all;
    std::vector<input_event> want;
    for (const auto &k : recorded) {
        // Followed directly by the next row, the lone Esc would be read as the start of that row's
        // sequence or as Alt with it. With the `nothing` rows left out too, each row joined here
        // adds exactly one event, so the two lists can be matched one to one.
        if (std::string_view(k.bytes) == "\e" || k.word == nothing) continue;  // a lone Esc needs the wait
        all += bytes_of(k);
        auto e = expected_events(k.word);
        want.insert(want.end(), e.begin(), e.end());
    }
    EXPECT_EQ(decode(all, false), want);
    EXPECT_EQ(decode(all, true), want);
}

// Ctrl+Z must come out as a suspend event and not as a key word, in both its forms: the control
// byte 0x1A, and the kitty form CSI 122;5u, where 122 is the letter z and 5 is 1 plus 4, the bit
// for Ctrl.
TEST(key_decoder, ctrl_z_suspends) {
    EXPECT_EQ(decode("\x1a", false), std::vector<input_event>{{kind::suspend}});
    EXPECT_EQ(decode("\e[122;5u", false), std::vector<input_event>{{kind::suspend}});
}

// libvterm's encoder, as a terminal that follows xterm's conventions.
class vterm_encoder {
public:
    // Obtaining the screen also creates libvterm's state layer, whose modes the key encoder looks
    // at, and the reset puts those modes at their defaults. So Up comes as CSI A and not in the
    // application cursor form.
    vterm_encoder() : vt_(vterm_new(25, 80)) {
        vterm_set_utf8(vt_, 1);
        vterm_screen_reset(vterm_obtain_screen(vt_), 1);
        // libvterm keeps the address of out_ from here on, and the destructor frees vt_. An
        // encoder must therefore stay where it was made: a copy would have its bytes written to
        // the first object's string and would free the same terminal again.
        vterm_output_set_callback(
            vt_, [](const char *s, size_t n, void *user) { static_cast<std::string *>(user)->append(s, n); }, &out_);
    }
    ~vterm_encoder() { vterm_free(vt_); }
    // The callback runs inside the libvterm call, so the bytes are complete when it returns.
    // Clearing first keeps out the bytes of the key before, and the result is a copy that the next
    // call can't change.
    std::string key(VTermKey k, VTermModifier m) {
        out_.clear();
        vterm_keyboard_key(vt_, k, m);
        return out_;
    }
    // The same for a character, given as its Unicode number. The result may be the plain
    // character, a control byte, ESC with the character, or a CSI u sequence, depending on the
    // modifier.
    std::string unichar(uint32_t c, VTermModifier m) {
        out_.clear();
        vterm_keyboard_unichar(vt_, c, m);
        return out_;
    }

private:
    VTerm *vt_;
    // Filled by the callback, emptied at the start of each key() and unichar() call.
    std::string out_;
};

// One key and its words under four modifiers. Either `key` names a special key and `ch` is 0, or
// `key` is VTERM_KEY_NONE and `ch` holds the character. `key` is an int because
// VTERM_KEY_FUNCTION(n) is a sum, which C++ doesn't turn back into the enum without a cast.
struct encoded_key {
    int key;  // a VTermKey; VTERM_KEY_NONE: the character `ch`
    uint32_t ch;
    const char *name;
    uint16_t plain, shift, ctrl, alt;
};

// Shift changes nothing for the cursor keys but gives the function keys words of their own: F1
// goes from 0x3B00 to 0x5400. F1 to F10 rise by 0x100 in each column; F11 and F12 have a separate
// range from 0x8500, so their words can't be worked out from the F10 row.
const encoded_key encoded[] = {
    {VTERM_KEY_UP, 0, "Up", 0x4800, 0x4800, 0x8D00, 0x9800},
    {VTERM_KEY_DOWN, 0, "Down", 0x5000, 0x5000, 0x9100, 0xA000},
    {VTERM_KEY_LEFT, 0, "Left", 0x4B00, 0x4B00, 0x7300, 0x9B00},
    {VTERM_KEY_RIGHT, 0, "Right", 0x4D00, 0x4D00, 0x7400, 0x9D00},
    {VTERM_KEY_HOME, 0, "Home", 0x4700, 0x4700, 0x7700, 0x9700},
    {VTERM_KEY_END, 0, "End", 0x4F00, 0x4F00, 0x7500, 0x9F00},
    {VTERM_KEY_PAGEUP, 0, "PgUp", 0x4900, 0x4900, 0x8400, 0x9900},
    {VTERM_KEY_PAGEDOWN, 0, "PgDn", 0x5100, 0x5100, 0x7600, 0xA100},
    {VTERM_KEY_INS, 0, "Ins", 0x5200, 0x5200, 0x9200, 0xA200},
    {VTERM_KEY_DEL, 0, "Del", 0x5300, 0x5300, 0x9300, 0xA300},
    {VTERM_KEY_FUNCTION(1), 0, "F1", 0x3B00, 0x5400, 0x5E00, 0x6800},
    {VTERM_KEY_FUNCTION(2), 0, "F2", 0x3C00, 0x5500, 0x5F00, 0x6900},
    {VTERM_KEY_FUNCTION(3), 0, "F3", 0x3D00, 0x5600, 0x6000, 0x6A00},
    {VTERM_KEY_FUNCTION(4), 0, "F4", 0x3E00, 0x5700, 0x6100, 0x6B00},
    {VTERM_KEY_FUNCTION(5), 0, "F5", 0x3F00, 0x5800, 0x6200, 0x6C00},
    {VTERM_KEY_FUNCTION(6), 0, "F6", 0x4000, 0x5900, 0x6300, 0x6D00},
    {VTERM_KEY_FUNCTION(7), 0, "F7", 0x4100, 0x5A00, 0x6400, 0x6E00},
    {VTERM_KEY_FUNCTION(8), 0, "F8", 0x4200, 0x5B00, 0x6500, 0x6F00},
    {VTERM_KEY_FUNCTION(9), 0, "F9", 0x4300, 0x5C00, 0x6600, 0x7000},
    {VTERM_KEY_FUNCTION(10), 0, "F10", 0x4400, 0x5D00, 0x6700, 0x7100},
    {VTERM_KEY_FUNCTION(11), 0, "F11", 0x8500, 0x8700, 0x8900, 0x8B00},
    {VTERM_KEY_FUNCTION(12), 0, "F12", 0x8600, 0x8800, 0x8A00, 0x8C00},
    {VTERM_KEY_TAB, 0, "Tab", 0x0F09, 0x0F00, 0x9400, 0xA500},
    {VTERM_KEY_ENTER, 0, "Enter", 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},
    {VTERM_KEY_BACKSPACE, 0, "Backspace", 0x0E08, 0x0E08, 0x0E7F, 0x0E00},
    {VTERM_KEY_ESCAPE, 0, "Esc", 0x011B, 0x011B, 0x011B, 0x0100},
    {VTERM_KEY_NONE, 'a', "a", 0x1E61, 0x1E61, 0x1E01, 0x1E00},
    {VTERM_KEY_NONE, 'z', "z", 0x2C7A, 0x2C7A, nothing, 0x2C00},  // Ctrl+Z suspends
    {VTERM_KEY_NONE, '5', "5", 0x0635, nothing, nothing, 0x7C00},
    {VTERM_KEY_NONE, ']', "]", 0x1B5D, 0x1B5D, 0x1B1D, 0x1B00},
    {VTERM_KEY_NONE, 0xE9, "e acute", 0x0082, 0x0082, nothing, nothing},
};

// Checks the decoder against a second source of sequences, made by a library at run time and not
// taken from the recorded table.
TEST(key_decoder, agrees_with_libvterms_key_encoder) {
    vterm_encoder enc;
    const VTermModifier mods[] = {VTERM_MOD_NONE, VTERM_MOD_SHIFT, VTERM_MOD_CTRL, VTERM_MOD_ALT};
    for (const auto &k : encoded) {
        // The index m picks from this array and from mods alike, so both must stay in the order
        // plain, Shift, Ctrl, Alt.
        const uint16_t words[] = {k.plain, k.shift, k.ctrl, k.alt};
        for (int m = 0; m < 4; ++m) {
            // libvterm sends Shift with a character as the character itself
            // (capitals come as capitals), and CSI 53;2u for Shift+5.
            if (k.key == VTERM_KEY_NONE && m == 1 && k.ch == '5') continue;
            std::string bytes = k.key == VTERM_KEY_NONE ? enc.unichar(k.ch, mods[m]) : enc.key(VTermKey(k.key), mods[m]);
            auto got = decode(bytes, false);
            std::vector<input_event> want = expected_events(words[m]);
            // The table has `nothing` for Ctrl+Z, since a suspend is not a word; the real
            // expectation replaces it here. Special keys have a `ch` of 0 and never match.
            if (k.ch == 'z' && m == 2) want = {{kind::suspend}};
            EXPECT_EQ(got, want) << k.name << " with modifier " << m << ": " << hex(got);
        }
    }
}

// A dropped sequence must neither leave its tail behind as typed characters nor take the next key
// with it. One plain key after each case tests both: the events have to be that key and nothing
// else.
TEST(key_decoder, unknown_sequences_are_dropped_whole_and_what_follows_is_kept) {
    const char *unknown[] = {
        "\e[99;99X",           // a CSI nobody sends
        "\e[I",                // focus in
        "\e[>0;276;0c",        // secondary device attributes
        "\e[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32q",  // too long
        "\e[99999999999999999~",  // a number out of range
        "\e[57441u",           // kitty: left Shift alone
        "\e[97;9u",            // Super+a: the desktop's
        "\xff",                // not UTF-8
        "\xc3",                // half a character, then a key
        "\xe2\x95",
        "\xf0\x9f\x98\x80",    // a character CP437 lacks
        "\xc0\xaf",            // overlong
    };
    for (const char *u : unknown) {
        // Joined at run time on purpose: in a literal, "\xc3a" would be read as one long hex
        // escape, because a is a hex digit. For the cut-off characters, this a is also the byte
        // that shows they will not be completed, and it must survive as a key of its own.
        std::string bytes = std::string(u) + "a";
        for (bool by_byte : {false, true}) {
            auto got = decode(bytes, by_byte);
            // PrintToString writes the control bytes as escapes, so a failure message doesn't send
            // the sequence to the terminal that shows it.
            EXPECT_EQ(got, (std::vector<input_event>{{kind::key, 0x1E61}})) << "after " << testing::PrintToString(u);
        }
    }
}

// Each of these inputs could still grow into a longer sequence, so feed() has to hold it back.
// Only timeout() settles it: ESC [ becomes Alt+[, but ESC [ 1 ; matches no key and disappears.
TEST(key_decoder, an_esc_that_might_start_a_sequence_is_decided_by_the_wait) {
    struct {
        const char *bytes;
        uint16_t word;
    } cases[] = {
        {"\e", 0x011B},      // Esc
        {"\e\e", 0x0100},    // Alt+Esc
        {"\e[", 0x1A00},     // Alt+[
        {"\eO", 0x1800},     // Alt+Shift+O
        {"\e[1;", nothing},  // half a sequence: dropped
    };
    for (const auto &c : cases) {
        key_decoder d;
        std::vector<input_event> out;
        d.feed(c.bytes, out);
        // Nothing may come out early: an Esc reported now could not be taken back if the rest of
        // an arrow key followed. The message leaves out the first byte, which is Esc in every
        // case.
        EXPECT_TRUE(out.empty()) << c.bytes + 1;
        EXPECT_TRUE(d.pending());
        d.timeout(out);
        EXPECT_EQ(out, expected_events(c.word)) << c.bytes + 1;
        // The decision is final. Nothing stays behind that would call for another wait or attach
        // itself to the next key.
        EXPECT_FALSE(d.pending());
    }
}

TEST(key_decoder, answers_to_the_hosts_questions_are_no_keys) {
    key_decoder d;
    // While answers are expected, ESC _ and ESC P open an answer instead of being Alt with a key.
    // The end of this test shows the other setting.
    d.expect_replies(true);
    std::vector<input_event> out;
    // Five answers back to back in one read, as they may arrive when the questions go out
    // together. Each must end at its own terminator and come out in order.
    d.feed("\e[?0u\e[?1036;2$y\e_Gi=31;OK\e\\\e[6;20;10t\e[?62;4;22c", out);
    // The numbers of an answer go into the last two fields: mode 1036 with state 2, or a cell 20
    // high and 10 wide. The bool is the yes or no: true for the graphics answer OK, and for device
    // attributes that list 4, sixel graphics, as 62;4;22 does.
    std::vector<input_event> want = {
        {kind::kitty_keyboard, 0, false, 0},
        {kind::mode_report, 0, false, 1036, 2},
        {kind::kitty_graphics, 0, true},
        {kind::cell_size, 0, false, 20, 10},
        {kind::device_attributes, 0, true},
    };
    EXPECT_EQ(out, want);
    out.clear();
    // The same two questions answered with no: a graphics message other than OK, and attributes
    // 1;2, which have no 4 among them.
    d.feed("\e_Gi=31;ENOTSUPPORTED:no\e\\\e[?1;2c", out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::kitty_graphics, 0, false}, {kind::device_attributes, 0, false}}));
    // The pen after 38;2;1;2;3, as xterm, kitty, a terminal of 256 colours and
    // one of 16 report it.
    out.clear();
    // True means that the colour came back as red, green and blue, with colons and an empty field
    // or without one, and whatever else the report holds. A palette number (38;5;16) or a basic
    // colour (30) means the terminal replaced it with the nearest it has.
    d.feed("\eP1$r0;38:2::1:2:3m\e\\\eP1$r38:2:1:2:3;48:2:4:5:6m\e\\\eP1$r0;38;5;16m\e\\\eP1$r0;30m\e\\", out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::sgr_report, 0, true}, {kind::sgr_report, 0, true},
                                             {kind::sgr_report, 0, false}, {kind::sgr_report, 0, false}}));
    // Once the answers are in, ESC _ and ESC P are Alt with a key again...
    d.expect_replies(false);
    out.clear();
    d.feed("\e_\eP", out);
    // ESC P at the end of the input could still be the start of a late report, so the wait has to
    // decide that it is Alt+Shift+P.
    d.timeout(out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::key, 0x8200}, {kind::key, 0x1900}}));
    out.clear();
    // No wait is needed this time: kitty's graphics answers go on with G after ESC _, so the a
    // settles at once that this was a key, and is then a key itself.
    d.feed("\e_a", out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::key, 0x8200}, {kind::key, 0x1E61}}));
    // ...but an answer that comes late (a slow link) is still an answer.
    out.clear();
    d.feed("\e_Gi=31;OK\e\\\eP1$r0;30m\e\\", out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::kitty_graphics, 0, true}, {kind::sgr_report, 0, false}}));
}

// How long the host waits for a terminal's first answer: 4 ms, or 200 ms
// over SSH, unless ZEPHRIN_ANSWER_WAIT says otherwise; what is no number of
// milliseconds is the usual wait, never no wait at all.
TEST(key_decoder, the_wait_for_the_first_answer_is_short_longer_over_ssh_unless_set) {
    using std::chrono::milliseconds;
    // A number that is accepted replaces both usual waits alike: 250 gives 250 ms locally and over
    // SSH, and 0 is taken as it stands. 99999 is held to 10000 ms, but 123456, with its sixth
    // digit, is refused and gives 4 or 200 ms again, as do a sign, a unit or a leading space.
    const struct {
        const char *setting;
        milliseconds local, ssh;
    } cases[] = {{nullptr, milliseconds(4), milliseconds(200)},  {"", milliseconds(4), milliseconds(200)},
                 {"250", milliseconds(250), milliseconds(250)},  {"0", milliseconds(0), milliseconds(0)},
                 {"99999", milliseconds(10000), milliseconds(10000)}, {"123456", milliseconds(4), milliseconds(200)},
                 {"-5", milliseconds(4), milliseconds(200)},     {"20ms", milliseconds(4), milliseconds(200)},
                 {" 20", milliseconds(4), milliseconds(200)}};
    for (const auto &c : cases) {
        EXPECT_EQ(pc::term::first_answer_wait(c.setting, false), c.local) << (c.setting ? c.setting : "unset");
        EXPECT_EQ(pc::term::first_answer_wait(c.setting, true), c.ssh) << (c.setting ? c.setting : "unset");
    }
    EXPECT_FALSE(pc::term::over_ssh(nullptr, "", nullptr));
    // Any one of the three values is enough by itself. They have the forms that sshd gives to
    // SSH_CONNECTION, SSH_CLIENT and SSH_TTY, in that order.
    EXPECT_TRUE(pc::term::over_ssh("127.0.0.1 50000 127.0.0.1 22", nullptr, nullptr));
    EXPECT_TRUE(pc::term::over_ssh(nullptr, "127.0.0.1 50000 22", nullptr));
    EXPECT_TRUE(pc::term::over_ssh(nullptr, nullptr, "/dev/pts/3"));
}

// CSI 1;2R has two meanings: Shift+F3 as xterm writes it, and a cursor in row 1, column 2. The
// bytes can't tell them apart, so the decoder goes by whether a position was asked for. Row 12
// can't be F3 and is a report in either case.
TEST(key_decoder, a_cursor_report_is_no_key_and_row_one_is_told_from_f3_by_the_question) {
    constexpr uint16_t shift_f3 = 0x5600;
    key_decoder d;
    std::vector<input_event> out;
    // Three sequences but two events: the one with row -4 gives neither a position nor a key.
    d.feed("\e[12;40R\e[1;2R\e[-4;1R", out);  // a report of a row under 1 says nothing
    EXPECT_EQ(out, (std::vector<input_event>{{kind::cursor_position, 0, false, 12, 40}, {kind::key, shift_f3}}));
    // From here the same bytes that were Shift+F3 above are the answer to a question.
    d.expect_position(true);
    out.clear();
    d.feed("\e[1;2R", out);
    EXPECT_EQ(out, (std::vector<input_event>{{kind::cursor_position, 0, false, 1, 2}}));
}

// Pasted control characters must not act as keys: 0x1A in a paste doesn't suspend and 0x7F doesn't
// erase. A carriage return with its line feed is one Enter, yet two carriage returns are two, so
// an empty line in the pasted text is kept.
TEST(key_decoder, a_bracketed_paste_is_its_text_as_pasted_keys) {
    struct {
        const char *name, *bytes;
        std::vector<uint16_t> words;
    } cases[] = {
        {"text", "Ab 1", {0x1E41, 0x3062, 0x3920, 0x0231}},
        {"line ends are one Enter each", "a\r\nb\nc\rd\r\r", {0x1E61, 0x1C0D, 0x3062, 0x1C0D, 0x2E63, 0x1C0D, 0x2064, 0x1C0D, 0x1C0D}},
        {"tab kept, other controls skipped", "a\tb\x01\x1a\x7f", {0x1E61, 0x0F09, 0x3062}},
        {"code page 437 kept, the rest skipped", "\xc3\xa9\xf0\x9f\x98\x80\xe2\x96\x91", {0x0082, 0x00B0}},
    };
    for (const auto &c : cases) {
        // Byte by byte, the pair of carriage return and line feed is split over two feeds, and so
        // is the closing CSI 201~. The decoder has to remember across calls that it just gave an
        // Enter, and must not take the start of the end mark for text.
        for (bool by_byte : {false, true}) {
            std::vector<input_event> want;
            // In a key event the bool marks a pasted key. The text must be followed by exactly one
            // paste_end, after which the mark is off again.
            for (uint16_t w : c.words) want.push_back({kind::key, w, true});
            want.push_back({kind::paste_end});
            want.push_back({kind::key, 0x1E61});  // typed after the paste: not pasted
            EXPECT_EQ(decode(std::string("\e[200~") + c.bytes + "\e[201~a", by_byte), want) << c.name;
        }
    }
}

}  // namespace
