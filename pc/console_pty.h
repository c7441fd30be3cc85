// SPDX-License-Identifier: GPL-3.0-or-later
// The PC's console: a pseudo-terminal made by the PC's creator. Its slave is
// every child's standard input, output and error (so isatty() holds, as on a
// DOS console); its master is read by the creator's process, which draws what
// the programs write through the ANSI renderer into the PC's text screen at the
// cursor, as ANSI.SYS did, and answers "ESC[6n" with the cursor's place. Text
// may come in code page 437 or in UTF-8: a well-formed UTF-8 sequence for a
// character that code page 437 has is drawn as that character, every other
// byte as the code page 437 byte it is.
//
// Keys: the kernel says who has the console, its foreground process group.
// Every program that finds the PC adds itself to the PC (add_program); while
// the foreground group holds one of them, keys stay in the PC's keyboard
// buffer for it. While it holds none (a Linux program), every key in the
// buffer goes on to the console at once, as the bytes a Linux terminal sends,
// so it reads them whatever it waits in; Ctrl-Break sends it SIGINT (and the
// PC's break flag stays set). Right after a child's start the keys wait until
// it shows that it is a Linux program (it writes to the console, waits for
// input, or has not found the PC within two seconds, ample even on a loaded
// machine), so nothing typed for a program on the PC is echoed on the console. Keys that went to the console
// and were not read come back to the front of the PC's buffer, in order, when
// a program on the PC comes to the console or the child ends.
//
// Children end with their run: the creator is the subreaper of everything it
// starts. When a child ends, what it left running in its session gets SIGHUP
// (and SIGCONT), then SIGKILL after a short grace; a small watcher process
// does the same for the running child's group when the creator ends in any
// way (even by SIGKILL, which also hangs up the console).
//
// Whether a Linux program on the console waits for input (so that the PC
// counts as idle) is looked up in /proc among the run's own processes only,
// and only while such a program has the console; nothing else is polled.
//
// The person's terminal never sees the console: a mode a child sets (echo,
// raw, an alternate screen, a title) stays on the console, and the console's
// modes are set back to the standard ones after every child.
#pragma once

#include <spawn.h>

#include <chrono>
#include <memory>
#include <string>

#include "pc.h"

namespace pc {

class console {
public:
    // A console for `m`, read on threads of this process; nullptr when no
    // pseudo-terminal can be had.
    static std::unique_ptr<console> open(machine &m);
    virtual ~console() = default;
    // A child started with these runs on the console: a session of its own
    // whose controlling terminal is the console, and the console as its
    // standard input (unless `input` is false: the caller gives it one),
    // output and error. `attr`'s flags are added to.
    virtual void prepare_child(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr, bool input) = 0;
    // Right after the child so prepared started.
    virtual void child_started(pid_t pid) = 0;
    // After a child ended (reaped): what it left running has ended,
    // everything it wrote is on the PC's screen, keys it did not read are back
    // in the PC, and the console's modes are the standard ones again.
    virtual void child_done() = 0;
};

// The console of this program's PC when this program created it (set by the
// creator's start-up), otherwise nullptr: a child's children inherit its
// standard streams, which are the console already.
console *own_console();
void set_own_console(console *c);

// For the children of this program: as the own console's prepare_child,
// child_started and child_done. Without an own console, on the PC's console
// as standard input, a child runs in a process group of its own that has the
// console while it runs (as a shell's job); after its end what it left in its
// group ends, the console comes back to this program, and the creator's
// console settles (machine::settle_console): everything written before is on
// the PC's screen and the keys the child did not read are in the PC again.
void prepare_child(const machine &m, posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr);
void child_started(machine &m, pid_t pid);
void child_done(machine &m);

// Ends what a program left running: every process below this one in the
// session (`session`) or process group that `leader` leads, and that group,
// get SIGHUP and SIGCONT, then SIGKILL after `grace`; those that are this
// process's children are reaped.
constexpr auto leftover_grace = std::chrono::milliseconds(300);
void end_leftovers(pid_t leader, bool session, std::chrono::milliseconds grace = leftover_grace);

}  // namespace pc
