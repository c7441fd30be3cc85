// The PC's console: a pseudo-terminal made by the PC's creator. Its slave is
// every child's standard input, output and error (so isatty() holds, as on a
// DOS console); its master is read by the creator's process, which draws what
// the programs write through the ANSI renderer into the PC's text screen at the
// cursor, as ANSI.SYS did, and answers "ESC[6n" with the cursor's place.
//
// Console input comes from the PC's keyboard buffer, but only while a program
// on the console is blocked reading it: the console then waits for a key as a
// program on the PC's key service would (so the PC counts as idle), and hands
// the key over as the bytes a Linux terminal sends. "Reading it" is seen in
// /proc: a process whose controlling terminal is the console, in its
// foreground group, asleep in read() on the console or in poll()/select()
// with the console as standard input, and not itself a program on the PC (it
// has no PC mapped). So a display program that reads the PC directly never
// loses a key to the console, and typeahead stays in the PC's buffer. The
// console looks only when there is a reason (its output, since a reader
// mostly prompts first; a child's start or end; a key that no program on the
// PC waits for), then again after 20 ms, the pause doubling up to a second:
// a waiting PC costs the console about one wake-up a second.
//
// The person's terminal never sees the console: a mode a child sets (echo,
// raw, an alternate screen, a title) stays on the console, and the console's
// modes are set back to the standard ones after every child.
#pragma once

#include <spawn.h>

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
    // After a child ended: everything it wrote is on the PC's screen, and the
    // console's modes are the standard ones again.
    virtual void child_done() = 0;
};

// The console of this program's PC when this program created it (set by the
// creator's start-up), otherwise nullptr: a child's children inherit its
// standard streams, which are the console already.
console *own_console();
void set_own_console(console *c);

// For the children of this program: prepare_child on the own console, or
// nothing (the standard streams are inherited).
void prepare_child(posix_spawn_file_actions_t &actions, posix_spawnattr_t &attr);
// After a child ended. Without an own console and with the PC's console as
// standard input and output, the creator is asked for the cursor ("ESC[6n") and its
// answer awaited, so everything written before is on the PC's screen.
void child_done(const machine &m);

}  // namespace pc
