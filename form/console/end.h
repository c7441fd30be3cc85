// SPDX-License-Identifier: GPL-3.0-or-later
// The console's orderly end, for the parts of the console.
#pragma once

namespace form {

// "*Break*" at the output position, then the orderly end with the key prompt.
[[noreturn]] void end_after_break();
// The next key from the PC's keyboard. A program asked to end by a signal
// (hang-up, termination) gets none: it ends in order instead.
uint16_t next_key();

}  // namespace form
