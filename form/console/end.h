// The console's orderly end, for the parts of the console.
#pragma once

namespace form {

// "*Break*" at the output position, then the orderly end with the key prompt.
[[noreturn]] void end_after_break();

}  // namespace form
