// Placeholder until the terminal host lands: programs run headless.
#include "../host.h"

namespace pc {
std::unique_ptr<host> start_terminal_host(machine &, int, int) { return nullptr; }
}  // namespace pc
