// SPDX-License-Identifier: GPL-3.0-or-later
#include "telnet.h"

#include <libtelnet.h>

namespace door {

namespace {

// What the door does itself (us) and lets the caller do (him).
const telnet_telopt_t options[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT}, {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO}, {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {TELNET_TELOPT_NAWS, TELNET_WONT, TELNET_DO},   {-1, 0, 0},
};

}  // namespace

// Passes `this` as the user data that on_event casts back, so the object must stay at one address
// for as long as t_ lives.
telnet_session::telnet_session() : t_(telnet_init(options, &telnet_session::on_event, 0, this)) {}

telnet_session::~telnet_session() {
    if (t_) telnet_free(t_);
}

// Nothing is written to a socket here: libtelnet hands each request back as TELNET_EV_SEND, and
// event() appends it to out_.
void telnet_session::start() {
    telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(t_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_TTYPE);
    telnet_negotiate(t_, TELNET_DO, TELNET_TELOPT_NAWS);
}

void telnet_session::receive(const char *data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        // scan_ outlives the call, so a refusal split between two reads is still seen: 0xFF 0xFC
        // at the end of one and 24 at the start of the next sets ttype_known_. Without this a
        // client that refuses would never be settled().
        if (scan_ == scan::wont) {
            if (c == TELNET_TELOPT_TTYPE) ttype_known_ = true;
            if (c == TELNET_TELOPT_NAWS) naws_known_ = true;
            scan_ = scan::data;
        } else if (scan_ == scan::iac) {
            scan_ = c == TELNET_WONT ? scan::wont : scan::data;  // IAC IAC is a 0xFF of data
        } else if (c == TELNET_IAC) {
            scan_ = scan::iac;
        }
    }
    // The same bytes go to libtelnet unchanged; event() runs inside this call, so keys_ and out_
    // are filled when it returns.
    telnet_recv(t_, data, size);
}

void telnet_session::send(std::string_view data) {
    if (!data.empty()) telnet_send(t_, data.data(), data.size());
}

void telnet_session::on_event(telnet_t *, telnet_event_t *ev, void *self) { static_cast<telnet_session *>(self)->event(*ev); }

void telnet_session::event(telnet_event_t &ev) {
    switch (ev.type) {
    case TELNET_EV_DATA:
        // Enter is CR, CR NUL or CR LF by the client's mode: one CR each.
        for (size_t i = 0; i < ev.data.size; ++i) {
            char c = ev.data.buffer[i];
            bool follows_cr = after_cr_;
            // Set before the skip, and kept between events: CR LF LF gives CR and then LF, as only
            // the first LF follows a CR.
            after_cr_ = c == '\r';
            if (follows_cr && (c == '\0' || c == '\n')) continue;
            keys_ += c;
        }
        break;
    case TELNET_EV_SEND:
        out_.append(ev.data.buffer, ev.data.size);
        break;
    case TELNET_EV_WILL:
        // WILL only offers the type; the name has to be requested, and ttype_known_ waits for it.
        if (ev.neg.telopt == TELNET_TELOPT_TTYPE) telnet_ttype_send(t_);
        break;
    case TELNET_EV_TTYPE:
        if (ev.ttype.cmd == TELNET_TTYPE_IS) {
            ttype_ = ev.ttype.name ? ev.ttype.name : "";
            ttype_known_ = true;
        }
        break;
    case TELNET_EV_SUBNEGOTIATION:
        if (ev.sub.telopt == TELNET_TELOPT_NAWS && ev.sub.size == 4) {
            auto byte = [&](int i) { return static_cast<unsigned char>(ev.sub.buffer[i]); };
            // High byte first: 0, 80, 0, 24 is 80 columns by 24 rows. The unsigned cast keeps
            // bytes above 127 from turning negative.
            unsigned short cols = (byte(0) << 8) | byte(1), rows = (byte(2) << 8) | byte(3);
            naws_known_ = true;
            // A zero size counts as an answer but leaves the last window in place.
            if (cols && rows) {
                window = winsize{rows, cols, 0, 0};
                window_changed = true;
            }
        }
        break;
    default:
        break;  // IAC commands, warnings and errors: nothing of them is a key
    }
}

}  // namespace door
