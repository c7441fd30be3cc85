// The program's own PC in the browser: the one named in the environment (the
// host starts every program on it), or a new one. The page is the host, so
// nothing here draws or reads keys.
#include <cstdlib>
#include <mutex>

#include "console_pty.h"
#include "pc.h"

namespace pc {

namespace {

constexpr char env_name[] = "ZEPHRIN_PC";
machine *the_machine = nullptr;
std::once_flag attach_once;

void attach() {
    if (const char *name = std::getenv(env_name))
        if (auto m = machine::open(name)) {
            the_machine = new machine(std::move(*m));
            return;
        }
    the_machine = new machine(machine::create());
    setenv(env_name, the_machine->name().c_str(), 1);
}

}  // namespace

machine &current() {
    std::call_once(attach_once, attach);
    return *the_machine;
}

void exit_program(int code) { std::exit(code); }

// No console in the browser (console_pty.cpp is left out): a child's standard
// streams are its module's own.
void prepare_child(posix_spawn_file_actions_t &, posix_spawnattr_t &) {}
void child_done(const machine &) {}

}  // namespace pc
