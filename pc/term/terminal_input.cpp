/*
 * Runs terminal bytes and time-outs through the decoder and sorts what comes out: key and
 * Ctrl-Break events go to intake_, a paste's end only clears the drop mark, and everything else
 * goes to the caller's list.
 */
#include "terminal_input.h"

namespace pc::term {

void terminal_input::feed(std::string_view bytes, std::vector<input_event> &for_host) {
    events_.clear();
    decoder_.feed(bytes, events_);
    take(for_host);
}

void terminal_input::timeout(std::vector<input_event> &for_host) {
    events_.clear();
    decoder_.timeout(events_);
    take(for_host);
}

void terminal_input::ctrl_break() {
    // The rest of a paste in progress is dropped: take() skips flagged keys until paste_end.
    if (decoder_.in_paste()) dropping_paste_ = true;
    intake_.ctrl_break();
}

void terminal_input::take(std::vector<input_event> &for_host) {
    for (const auto &e : events_) {
        switch (e.what) {
        case input_event::kind::key:
            if (e.flag && dropping_paste_) break;
            intake_.key(e.word, e.flag);
            break;
        case input_event::kind::ctrl_break:
            ctrl_break();
            break;
        case input_event::kind::paste_end:
            dropping_paste_ = false;
            break;
        default:
            for_host.push_back(e);
            break;
        }
    }
}

}  // namespace pc::term
