// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in child for tests. It appends "NAME|ARG|ARG..." to stub.log in the
// working directory, then does what stub.cfg tells programs of its name, one
// line per action, in order:
//   NAME mark TEXT     write TEXT at the cursor (teletype)
//   NAME at ROW COL    move the cursor (0-based)
//   NAME key           take one key and log "NAME key XXXX"
//   NAME exit CODE     end with CODE
//   NAME crash         die of SIGABRT
//   NAME pcname        log "NAME pc NAME-OF-ITS-PC"
//   NAME run PROGRAM   start PROGRAM (no arguments) and wait for it
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pc.h"

extern char **environ;

int main(int argc, char **argv) {
    std::string name = argv[0];
    if (auto p = name.rfind('/'); p != std::string::npos) name = name.substr(p + 1);
    auto log = [](const std::string &line) { std::ofstream("stub.log", std::ios::app) << line << '\n'; };
    std::string entry = name;
    for (int i = 1; i < argc; ++i) entry += std::string("|") + argv[i];
    log(entry);

    pc::machine &m = pc::current();
    std::ifstream cfg("stub.cfg");
    for (std::string line; std::getline(cfg, line);) {
        std::istringstream in(line);
        std::string who, action;
        in >> who >> action;
        if (who != name) continue;
        if (action == "mark") {
            std::string text;
            std::getline(in >> std::ws, text);
            for (unsigned char c : text) m.teletype(c);
        } else if (action == "at") {
            int r = 0, c = 0;
            in >> r >> c;
            m.set_cursor(r, c);
        } else if (action == "key") {
            char buf[32];
            std::snprintf(buf, sizeof buf, " key %04x", m.read_key());
            log(name + buf);
        } else if (action == "exit") {
            int code = 0;
            in >> code;
            pc::exit_program(code);
        } else if (action == "pcname") {
            log(name + " pc " + m.name());
        } else if (action == "run") {
            std::string program;
            in >> program;
            char *child_argv[] = {program.data(), nullptr};
            pid_t pid;
            if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, child_argv, environ) == 0) waitpid(pid, nullptr, 0);
        } else if (action == "crash") {
            std::abort();
        }
    }
    pc::exit_program(0);
}
