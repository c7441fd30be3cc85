// SPDX-License-Identifier: GPL-3.0-or-later
// The door's side of a telnet connection, over libtelnet: the options a BBS
// asks for (it echoes and sends characters as typed, eight-bit both ways,
// asks for the terminal type and the window size), the caller's keys with
// every IAC sequence taken out and CR NUL or CR LF as one CR, and what the
// door sends with 0xFF doubled.
#pragma once

#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <string_view>

struct telnet_t;
union telnet_event_t;

namespace door {

class telnet_session {
public:
    telnet_session();
    ~telnet_session();
    telnet_session(const telnet_session &) = delete;
    telnet_session &operator=(const telnet_session &) = delete;

    // Asks for the options; what to send is in out().
    void start();
    // Bytes from the caller: keys land in keys(), answers in out().
    void receive(const char *data, size_t size);
    // Bytes for the caller, escaped into out().
    void send(std::string_view data);

    std::string &keys() { return keys_; }
    std::string &out() { return out_; }
    // Whether the caller has answered (or refused) the terminal type and the
    // window size: the reader can start with them.
    bool settled() const { return ttype_known_ && naws_known_; }
    // The caller's terminal type, as sent (empty: none).
    const std::string &terminal_type() const { return ttype_; }
    // The caller's window, once told; `window_changed` says it is new.
    std::optional<winsize> window;
    bool window_changed = false;

private:
    static void on_event(telnet_t *t, telnet_event_t *ev, void *self);
    void event(telnet_event_t &ev);

    telnet_t *t_ = nullptr;
    std::string keys_, out_, ttype_;
    bool ttype_known_ = false, naws_known_ = false;
    bool after_cr_ = false;
    // Where the input is in an IAC WONT: libtelnet says nothing of a
    // refusal of what the door asked for, so the door looks itself.
    enum class scan { data, iac, wont } scan_ = scan::data;
};

}  // namespace door
