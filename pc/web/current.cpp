// SPDX-License-Identifier: GPL-3.0-or-later
// The program's own PC in the browser: the one named in the environment (the
// host starts every program on it), or a new one. The page is the host, so
// nothing here draws or reads keys.
#include <cerrno>
#include <cstdio>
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
    if (const char *name = std::getenv(env_name)) {
        bool spoiled = false;
        if (auto m = machine::open(name, &spoiled)) {
            the_machine = new machine(std::move(*m));
            return;
        }
        // The page's PC is there and damaged: a second one would show nothing.
        if (spoiled) {
            std::fprintf(stderr, "%s: the PC of this run is damaged (ZEPHRIN_PC)\n", program_invocation_short_name);
            std::exit(1);
        }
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

// The page tells of a program that cannot be loaded below the screen itself.
void say_at_end(const char *) {}

// The page ends a program by ending its module: no signals to take.
void take_end_signals() {}

// No console in the browser (console_pty.cpp is left out): a child's standard
// streams are its module's own.
void prepare_child(const machine &, posix_spawn_file_actions_t &, posix_spawnattr_t &) {}
void child_started(machine &, pid_t) {}
void child_done(machine &) {}

}  // namespace pc
