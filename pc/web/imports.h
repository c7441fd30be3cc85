// SPDX-License-Identifier: GPL-3.0-or-later
// What the page's host (web/site/host.js, through library.js) gives every
// instance. zm_wait, zm_sleep and zm_wait_child suspend the instance until
// the host answers.
#pragma once

#include <emscripten.h>

#include <cstdint>

extern "C" {
// Sleeps while *word == seen (or up to timeout_ms, < 0 forever); 0 on time-out.
int zm_wait(uint32_t *word, uint32_t seen, int timeout_ms);
void zm_wake(uint32_t *word);
void zm_sleep(int ms);
int zm_self();
int zm_alive(int pid);
uint32_t zm_random();
// A child, started when the parent waits for it: its pid, or 0 when the site
// has no program by that name.
int zm_spawn(const char *path, char *const argv[], char *const envp[]);
// Until the child ends: its wait status, as waitpid reports it.
int zm_wait_child(int pid);
}
