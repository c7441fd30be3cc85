// SPDX-License-Identifier: GPL-3.0-or-later
#include "job_signals.h"

#include <signal.h>

namespace pc {

// Turns each signal number into one call on the host. die() never returns, so its case needs no
// break; other numbers are ignored.
void job_signals::on_signal(int sig) {
    switch (sig) {
    case SIGWINCH:
        resized();
        break;
    case SIGTSTP:
        suspend();
        break;
    case SIGCONT:
        continued();
        break;
    case SIGTERM:
    case SIGHUP:
        die(sig);
    default:
        break;
    }
}

}  // namespace pc
