// SPDX-License-Identifier: GPL-3.0-or-later
// pcdoor: the issue as a BBS door or an SSH login, for one caller (host/door/).
//
//   pcdoor [--drop FILE] [--telnet] [--apps DIR] [--work DIR] [--time LIMIT] [--baud N]
//          [--idle MINUTES] [--log FILE] [--sandbox | --no-sandbox] ISSUE_DIR
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli.h"
#include "door.h"
#include "drop_file.h"
#include "line_speed.h"

namespace {

// Turns the command line into a door::settings and hands it to door::run_visit, whose result
// becomes the exit code. Words are taken from left to right, so a repeated option keeps its last
// value. A usage error ends the program with code 2 before a visit starts. The line speed alone
// travels through the environment instead of the settings.
constexpr const char usage[] =
    "usage: pcdoor [--drop FILE] [--telnet] [--apps DIR] [--work DIR] [--time LIMIT] [--baud N]\n"
    "              [--idle MINUTES] [--log FILE] [--sandbox | --no-sandbox] ISSUE_DIR\n"
    "  --drop FILE     the caller from a DOOR32.SYS, DOOR.SYS or DORINFOx.DEF drop file\n"
    "                  (DOOR32.SYS comm type 2: telnet on the socket it names)\n"
    "  --telnet        the standard streams are a telnet connection (inetd, socat, systemd)\n"
    "  --apps DIR      where the callers' applications go (default: the current directory)\n"
    "  --work DIR      where the private copies of the issue are made (default: $TMPDIR or /tmp)\n"
    "  --time LIMIT    longest run, as 90s, 30m or 2h (with a drop file, the shorter applies)\n"
    "  --baud N        the line speed the art is drawn at, 300 to 115200 bits per second or 0\n"
    "                  for full speed (over the drop file's)\n"
    "  --idle MINUTES  end the visit after so many minutes without a key (default 10, 0: never;\n"
    "                  or as 90s, 1h)\n"
    "  --log FILE      a line per visit: start, end, caller, how it ended, applications\n"
    "  --sandbox       run each visit in a bubblewrap sandbox, or fail (default: where it works)\n"
    "  --no-sandbox    run without one\n"
    "  --help, --version\n";
const zm_cli::command command{"pcdoor", usage};

[[noreturn]] void fail_usage(const std::string &why) { zm_cli::usage_error(command, why); }

// Seconds of "90s", "30m", "2h" or "30" (minutes), from `min` up to the
// longest session.
int parse_duration(std::string_view s, int min, const char *what) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character that is no digit, so the rest is the unit: "90s"
    // leaves "s", "30min" leaves "min", which gets scale 0 and is refused.
    std::string_view unit(end, size_t(s.data() + s.size() - end));
    int scale = unit == "s" ? 1 : unit == "m" || unit.empty() ? 60 : unit == "h" ? 3600 : 0;
    // The limit is divided by the scale instead of multiplying v, so a huge number is refused
    // before v * scale could overflow. The scale == 0 test must stay ahead of that division. `min`
    // is compared with the number as typed: 1 lets "1s" through. "2h" gives 2 * 3600 = 7200
    // seconds, a plain "30" gives 1800.
    if (ec != std::errc() || v < min || scale == 0 || v > door::minutes_limit * 60 / scale)
        fail_usage(std::string(what) + ": not a duration: " + std::string(s));
    return v * scale;
}

door::settings parse_options(int argc, char **argv) {
    door::settings o;
    // A TMPDIR that is set but empty counts as unset.
    if (const char *t = std::getenv("TMPDIR"); t && *t) o.work = t;
    else o.work = "/tmp";
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // Runs as each word is reached: "--bogus --help" fails on the first word, while in "--log
        // --help" the second is the file's name.
        zm_cli::help_or_version(command, a);
        // Moves i past the value so that the loop doesn't read it as an option; `a` still names
        // the option for the message.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) fail_usage(std::string(a) + " needs a value");
            return argv[++i];
        };
        // Whole words are compared, so "--drop=FILE" ends up as an unknown option, and so does a
        // lone "-".
        if (a == "--drop") o.drop = value();
        else if (a == "--apps") o.apps = value();
        else if (a == "--work") o.work = value();
        else if (a == "--log") o.log = value();
        else if (a == "--time") o.limit_seconds = parse_duration(value(), 1, "--time");
        else if (a == "--idle") o.idle_seconds = parse_duration(value(), 0, "--idle");
        else if (a == "--telnet") o.telnet = true;
        else if (a == "--baud") {
            // The reader's line speed, over the drop file's (the door gives
            // the reader a speed of its own environment first).
            std::string v = value();
            auto baud = pc::parse_line_speed(v);
            if (!baud) std::fprintf(stderr, "pcdoor: %s\n", pc::bad_line_speed("--baud " + v).c_str());
            // A speed that doesn't parse is reported above and becomes 0, full speed, and parsing
            // goes on. The final 1 replaces a value already in the environment.
            setenv(pc::line_speed_variable, std::to_string(baud.value_or(0)).c_str(), 1);
        }
        else if (a == "--sandbox") o.sandbox = door::sandbox_mode::on;
        else if (a == "--no-sandbox") o.sandbox = door::sandbox_mode::off;
        else if (!a.empty() && a[0] == '-') fail_usage("unknown option " + std::string(a));
        else if (o.issue.empty()) o.issue = a;
        else fail_usage("one issue directory only");
    }
    // Tested after the loop because options may also follow the directory; an empty argument ends
    // here too.
    if (o.issue.empty()) fail_usage("no issue directory");
    return o;
}

}  // namespace

int main(int argc, char **argv) { return door::run_visit(parse_options(argc, argv)); }
