// SPDX-License-Identifier: GPL-3.0-or-later
// The door's parts: the drop files as boards write them (and as nobody
// should), its telnet, the working copy of the issue, the applications moved
// out of it and out of the copies of doors that are gone.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "drop_file.h"
#include "telnet.h"
#include "working_copy.h"

namespace {

// Tests of the door's parts called directly, with no door process started. The drop file tests
// spoil one field at a time of a good file and look for the line number in the error; the telnet
// test feeds raw bytes and reads back keys and replies. The file tests work in a temporary tree
// and follow an application's path: a working copy is made from the issue, a finished application
// is moved out of it, and copies left by dead doors are recovered later. Completeness of the
// application text decides in both of the last two steps whether anything is moved.
std::string drop(const std::string &alias = "Night Owl", const std::string &minutes = "45",
                 const std::string &emulation = "1", const char *eol = "\r\n") {
    const std::string lines[] = {"2", "5", "115200", "Example BBS 1.0", "12", "Pat Example", alias, "100", minutes, emulation, "3"};
    std::string s;
    for (const auto &l : lines) s += l + eol;
    return s;
}

// The same eleven lines must parse alike with either line end; a CR left on a line would show in
// the names compared here.
TEST(drop_file, a_board_file_with_dos_or_unix_line_ends) {
    for (const char *eol : {"\r\n", "\n"}) {
        std::string error;
        auto d = door::parse_drop_file(drop("Night Owl", "45", "1", eol), error);
        ASSERT_TRUE(d) << error;
        EXPECT_EQ(d->comm_type, 2);
        EXPECT_EQ(d->bbs_name, "Example BBS 1.0");
        EXPECT_EQ(d->real_name, "Pat Example");
        EXPECT_EQ(d->alias, "Night Owl");
        EXPECT_EQ(d->minutes_left, 45);
        EXPECT_EQ(d->emulation, door::emulation::ansi);
        EXPECT_EQ(d->node, 3);
    }
}

// Format and content are checked together: the path alone picks the format, which is then handed
// to the parser with the file's text.
TEST(drop_file, each_format_by_its_name_gives_the_caller_time_and_speed) {
    const std::string seeds = ZM_SEEDS_DIR;
    struct format_case {
        std::string path;
        door::drop_format format;
        std::string name;
        int minutes, baud, comm_type;
    };
    const format_case cases[] = {
        {seeds + "/door32/door32.sys", door::drop_format::door32, "Night Owl", 45, 115200, 2},
        {seeds + "/door_sys/DOOR.SYS", door::drop_format::door_sys, "Pat Example", 45, 38400, 1},
        {seeds + "/dorinfo/DORINFO1.DEF", door::drop_format::dorinfo, "PAT EXAMPLE", 45, 19200, 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(door::format_of(c.path), c.format) << c.path;
        // Binary, so that the line ends reach the parser as they are in the file.
        std::ifstream f(c.path, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(f), {}}, error;
        auto d = door::parse_drop_file(text, error, c.format);
        ASSERT_TRUE(d) << c.path << ": " << error;
        // Where a format leaves the alias empty, the real name is the one to compare.
        EXPECT_EQ(d->alias.empty() ? d->real_name : d->alias, c.name);
        EXPECT_EQ(d->minutes_left, c.minutes);
        EXPECT_EQ(d->baud, c.baud);
        EXPECT_EQ(d->comm_type, c.comm_type);
        EXPECT_NE(d->emulation, door::emulation::ascii);
    }
    // Neither the directory, the letter case nor the node digit matters, and an unknown name falls
    // back to door32.
    EXPECT_EQ(door::format_of("/srv/bbs/node3/dorinfo3.def"), door::drop_format::dorinfo);
    EXPECT_EQ(door::format_of("door.sys"), door::drop_format::door_sys);
    EXPECT_EQ(door::format_of("/tmp/anything"), door::drop_format::door32);
}

TEST(drop_file, the_other_formats_say_which_line_is_wrong) {
    auto door_sys = [](const std::string &port, const std::string &minutes, const std::string &screen) {
        std::string s = port + "\r\n38400\r\n8\r\n1\r\n";
        for (int i = 5; i <= 18; ++i) s += (i == 10 ? "Pat Example" : "x") + std::string("\r\n");
        return s + minutes + "\r\n" + screen + "\r\n";
    };
    auto dorinfo = [](const std::string &port, const std::string &speed, const std::string &graphics) {
        return "BBS\nSYS\nOP\n" + port + "\n" + speed + "\n0\nPAT\nEXAMPLE\nCITY\n" + graphics + "\n100\n45\n";
    };
    struct bad {
        std::string text;
        door::drop_format format;
        std::string says;  // empty: fine
    };
    const bad cases[] = {
        {door_sys("COM0:", "45", "GR"), door::drop_format::door_sys, ""},
        {door_sys("COM0:", "45", "NG"), door::drop_format::door_sys, ""},
        {door_sys("LPT1:", "45", "GR"), door::drop_format::door_sys, "line 1 (comm port)"},
        {door_sys("COM1:", "soon", "GR"), door::drop_format::door_sys, "line 19 (minutes left)"},
        {door_sys("COM1:", "45", "ZZ"), door::drop_format::door_sys, "line 20 (screen)"},
        {door_sys("COM1:", "45", "GR").substr(0, 40), door::drop_format::door_sys, "lines, 20 needed"},
        {dorinfo("COM0", "0 BAUD,N,8,1", "1"), door::drop_format::dorinfo, ""},
        {dorinfo("COM1", "FAST", "1"), door::drop_format::dorinfo, "line 5 (speed)"},
        {dorinfo("COM1", "2400 BAUD,N,8,1", "-1"), door::drop_format::dorinfo, "line 10 (graphics)"},
        {"BBS\n", door::drop_format::dorinfo, "lines, 12 needed"},
    };
    for (const auto &c : cases) {
        std::string error;
        auto d = door::parse_drop_file(c.text, error, c.format);
        if (c.says.empty()) {
            EXPECT_TRUE(d) << error;
            // EXPECT does not stop the test, so the result is tested again before it is read.
            if (d) EXPECT_EQ(d->comm_type, 0) << "COM0 is the local console";
            continue;
        }
        EXPECT_FALSE(d) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(drop_file, without_the_node_line_and_with_a_dos_end_mark) {
    std::string text = drop();
    text = text.substr(0, text.rfind("3\r\n")) + "\x1A" + "garbage";
    std::string error;
    auto d = door::parse_drop_file(text, error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->node, 0);
}

TEST(drop_file, control_codes_in_names_never_come_through) {
    std::string error;
    auto d = door::parse_drop_file(drop("Evil\x1b]0;owned\x07 Owl"), error);
    ASSERT_TRUE(d) << error;
    // Just the ESC and BEL bytes go; the printable rest of the sequence stays as harmless text.
    EXPECT_EQ(d->alias, "Evil]0;owned Owl");
    // An overlong name is cut to the limit, not refused.
    d = door::parse_drop_file(drop(std::string(500, 'x')), error);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->alias.size(), door::name_limit);
    d = door::parse_drop_file(drop("Zo\x94 M\x81ller"), error);  // code page 437 letters stay
    ASSERT_TRUE(d);
    EXPECT_EQ(d->alias, "Zo\x94 M\x81ller");
}

// Too large a number is accepted and clamped, whereas a negative one or a word is an error, as
// broken_files_say_which_line shows.
TEST(drop_file, a_huge_time_is_cut_to_a_week) {
    std::string error;
    auto d = door::parse_drop_file(drop("x", "99999999"), error);
    ASSERT_TRUE(d) << error;
    EXPECT_EQ(d->minutes_left, door::minutes_limit);
}

TEST(drop_file, broken_files_say_which_line) {
    struct bad {
        std::string text;
        std::string says;
    };
    // An empty text to look for marks a file that must parse. substr(3) takes off the first line,
    // "2\r\n", so that another comm type can stand there. The last case is one byte over the size
    // limit.
    const bad cases[] = {
        {"", "only 0 lines"},
        {"2\r\n5\r\n", "only 2 lines"},
        {drop("x", "forty"), "line 9 (time left)"},
        {drop("x", "-5"), "line 9 (time left)"},
        {drop("x", "45", "7"), "line 10 (emulation)"},
        {drop("x", "45", "1 "), ""},  // blanks around a number are fine
        {"9\r\n" + drop().substr(3), "line 1 (comm type)"},
        {std::string(door::drop_file_limit + 1, '\n'), "too long"},
    };
    for (const auto &c : cases) {
        std::string error;
        auto d = door::parse_drop_file(c.text, error);
        // Has to be handled apart: find("") matches in every string, so the check below would
        // prove nothing.
        if (c.says.empty()) {
            EXPECT_TRUE(d) << error;
            continue;
        }
        EXPECT_FALSE(d) << c.says;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(file_names, a_callers_name_is_safe_in_a_file_name) {
    // Runs of other characters become one underscore, as with the 0x94 and the blank in the fifth
    // name, and none is left at the start. A name with nothing usable in it becomes "caller".
    const std::pair<const char *, const char *> cases[] = {
        {"Night Owl", "Night_Owl"}, {"../../etc/passwd", "etc_passwd"}, {"", "caller"},
        {"...", "caller"},          {"Zo\x94 M\x81ller", "Zo_M_ller"},  {"a-b", "a-b"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(door::file_name_part(in), out) << in;
    EXPECT_EQ(door::file_name_part(std::string(100, 'a')).size(), 32u);
}

TEST(telnet, asks_as_a_bbs_does_and_takes_only_keys_out_of_the_input) {
    door::telnet_session t;
    t.start();
    for (std::string_view ask : {"\xff\xfb\x01", "\xff\xfb\x03", "\xff\xfb\x00", "\xff\xfd\x00", "\xff\xfd\x18", "\xff\xfd\x1f"})
        EXPECT_NE(t.out().find(ask), std::string::npos) << "asked for every option";
    // Emptied so that the next check sees just the reply to the caller's WILL, not the opening
    // requests.
    t.out().clear();
    std::string_view will_ttype = "\xff\xfb\x18";
    t.receive(will_ttype.data(), will_ttype.size());
    EXPECT_NE(t.out().find(std::string_view("\xff\xfa\x18\x01\xff\xf0", 6)), std::string::npos) << "asks for the name";
    // The literal is split because "\x00A" would be read as one hex escape. The length is given
    // since the NUL would end the view early: 4 + 4 + 2 = 10 bytes.
    std::string_view ttype("\xff\xfa\x18\x00" "ANSI" "\xff\xf0", 10);
    t.receive(ttype.data(), ttype.size());
    EXPECT_EQ(t.terminal_type(), "ANSI");
    EXPECT_FALSE(t.settled()) << "the window size is still to come";
    // WILL for the window size, then the size itself as two 16-bit numbers, high byte first:
    // 0x0050 is 80 columns, 0x0019 is 25 rows.
    std::string_view naws("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 12);
    t.receive(naws.data(), naws.size());
    ASSERT_TRUE(t.settled());
    ASSERT_TRUE(t.window);
    EXPECT_EQ(t.window->ws_col, 80);
    EXPECT_EQ(t.window->ws_row, 25);
    // Enter as CR NUL, CR LF or CR (split over two reads, too), commands
    // in the middle of the text, a doubled 0xFF.
    for (std::string_view part : {std::string_view("a\r\0b\r\nc\rd\xff\xf1" "e\xff\xff" "f\xff\xfd\x03g\r", 20),
                                  std::string_view("\0h", 2)})
        t.receive(part.data(), part.size());
    // The first read ends in a CR and the second begins with its NUL, so the session must remember
    // the CR between reads. Each form of Enter gives one CR, FF F1 and FF FD 03 vanish, and FF FF
    // gives a single 0xFF.
    EXPECT_EQ(t.keys(), std::string("a\rb\rc\rde\xff" "fg\rh"));
    t.out().clear();
    // Going out, a data byte 0xFF has to be doubled, or the caller's telnet would take it for the
    // start of a command.
    t.send("nbsp \xff!");
    EXPECT_EQ(t.out(), "nbsp \xff\xff!");

    door::telnet_session refusing;
    refusing.start();
    // WONT for terminal type and window size, DONT for echo. A refusal counts as an answer, so the
    // session settles with an empty name and no window.
    std::string_view no("\xff\xfc\x18\xff\xfc\x1f\xff\xfe\x01", 9);
    refusing.receive(no.data(), no.size());
    EXPECT_TRUE(refusing.settled()) << "a caller that refuses is not waited for";
    EXPECT_EQ(refusing.terminal_type(), "");
    EXPECT_FALSE(refusing.window);
}

namespace fs = std::filesystem;

// A directory of the test's own, removed with all that is in it. Declare it before any working
// copy: locals are destroyed in reverse order, so the copies then go first.
struct scratch {
    fs::path dir;
    scratch() {
        // A writable array, because mkdtemp puts the real name in place of the X's.
        char tmpl[] = "/tmp/zm-door-copy-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~scratch() {
        // Owner rights are added first, since a directory without them could not be emptied by
        // remove_all.
        for (auto &e : fs::recursive_directory_iterator(dir)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    // The stream is a temporary, closed at the end of the statement, so the text is there for the
    // next line to use.
    void write(const fs::path &p, const std::string &text) const { std::ofstream(p, std::ios::binary) << text; }
    std::string read(const fs::path &p) const {
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), {}};
    }
};

TEST(working_copy, holds_the_issues_files_and_no_application_and_goes_away) {
    scratch s;
    fs::path issue = s.dir / "issue", base = s.dir / "work";
    fs::create_directories(issue / "sub");
    fs::create_directory(base);
    s.write(issue / "reader", "#!/bin/true\n");
    fs::permissions(issue / "reader", fs::perms(0755));
    s.write(issue / "main.mnu", "menu");
    // Both spellings are present, as they are two different files on a case-sensitive file system;
    // neither may reach the copy.
    s.write(issue / "QUORVEL.APP", "someone else's");
    s.write(issue / "quorvel.app", "someone else's");
    s.write(s.dir / "outside", "linked in");
    // The link leads out of the issue, so the copy must hold the target's content and not the
    // link.
    fs::create_symlink(s.dir / "outside", issue / "bbs.1");
    std::string error;
    fs::path where;
    {
        // The inner block ends the copy's life, and the checks after it look for what its
        // destructor removed. The path is kept outside because the copy is gone by then.
        auto copy = door::working_copy::make(issue, base, "Night Owl", error);
        ASSERT_TRUE(copy) << error;
        where = copy->dir();
        EXPECT_EQ(where.parent_path(), base);
        EXPECT_EQ(fs::status(where).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(s.read(where / "main.mnu"), "menu");
        EXPECT_EQ(access((where / "reader").c_str(), X_OK), 0);
        EXPECT_FALSE(fs::is_symlink(where / "bbs.1")) << "a file, not a way out of the copy";
        EXPECT_EQ(s.read(where / "bbs.1"), "linked in");
        EXPECT_FALSE(fs::exists(where / "QUORVEL.APP"));
        EXPECT_FALSE(fs::exists(where / "quorvel.app"));
        EXPECT_FALSE(fs::exists(where / "sub"));
        EXPECT_EQ(s.read(where.string() + ".lock"), "Night Owl") << "the lock beside it names the caller";
    }
    EXPECT_FALSE(fs::exists(where)) << "removed with its owner";
    EXPECT_FALSE(fs::exists(where.string() + ".lock"));
    // Leaving applications out of the copy must not delete them from the issue.
    EXPECT_EQ(s.read(issue / "QUORVEL.APP"), "someone else's");
}

// An application as the form writes it, down to its box's last row.
std::string whole_application(const std::string &bbs) {
    // The last row is 18 blanks and an address padded to 20 characters, 38 columns in all, the
    // width the form's own tests expect of that row.
    return "    BBS Name: [" + bbs + "]\r\n\r\n\xB3 Return to           Quill 1@1100 Quorvel\r\n" +
           std::string(18, ' ') + "33@4410 WWIVnet     \r\n";
}

TEST(application_mover, only_a_whole_application_counts) {
    // The positive case comes first, so that the refusals below are due to what was cut or added
    // and not to the sample.
    std::string app = whole_application("Board");
    EXPECT_TRUE(door::application_complete(app));
    // Cut short: the disk full at a block, a hang-up at a question, a row
    // that only looks like the last.
    for (size_t cut : {size_t(0), app.size() / 2, app.size() - 2, app.size() - 1})
        EXPECT_FALSE(door::application_complete(app.substr(0, cut))) << cut;
    EXPECT_FALSE(door::application_complete(std::string(18, ' ') + "33@4410 WWIVnet     \r\n"));
    // The last row must also be the end of the file: text after it makes the application
    // incomplete.
    EXPECT_FALSE(door::application_complete(app + "more"));
}

TEST(application_mover, each_new_application_under_a_name_of_its_own) {
    scratch s;
    fs::path apps = s.dir / "apps", run = s.dir / "run";
    fs::create_directory(apps);
    fs::create_directory(run);
    door::application_mover mover(apps, "Night Owl");
    std::string error;
    EXPECT_FALSE(mover.collect(run, error)) << "no application yet";
    // Thirty bytes end in the row of the return address: the name's row and the empty one take 25,
    // and five more follow.
    s.write(run / "QUORVEL.APP", whole_application("first").substr(0, 30));
    EXPECT_FALSE(mover.collect(run, error)) << "a file cut short is none";
    s.write(run / "QUORVEL.APP", whole_application("first"));
    auto one = mover.collect(run, error);
    ASSERT_TRUE(one) << error;
    EXPECT_FALSE(fs::exists(run / "QUORVEL.APP")) << "out of the copy once moved";
    EXPECT_FALSE(mover.collect(run, error)) << "moved already";
    // Puts a file in the way of the second application, under the name made from the present time
    // and the number 2. The mover must pass over a name in use and never overwrite it.
    s.write(apps / mover.name_for(std::time(nullptr), 2).c_str(), "taken by hand");
    s.write(run / "QUORVEL.APP", whole_application("second, longer"));
    auto two = mover.collect(run, error);
    ASSERT_TRUE(two) << error;
    EXPECT_NE(*one, *two);
    EXPECT_EQ(s.read(*one), whole_application("first"));
    EXPECT_EQ(s.read(*two), whole_application("second, longer"));
    int files = 0;
    for (auto &e : fs::directory_iterator(apps)) files += e.is_regular_file();
    // Three are the first application, the second and the file put there by hand. Overwriting
    // would leave two, and a forgotten temporary file would make four.
    EXPECT_EQ(files, 3) << "nothing half-written left beside them";
    EXPECT_TRUE(error.empty()) << error;
}

TEST(recover_copies, what_a_door_that_is_gone_finished_is_moved_and_a_live_door_is_left_alone) {
    scratch s;
    fs::path issue = s.dir / "issue", base = s.dir / "work", apps = s.dir / "apps";
    for (const auto &d : {issue, base, apps}) fs::create_directory(d);
    s.write(issue / "reader", "#!/bin/true\n");
    std::string error;
    // Held until the end of the test, so its lock is held while recover_copies runs.
    auto live = door::working_copy::make(issue, base, "Live One", error);
    ASSERT_TRUE(live) << error;
    // This application is whole, so only the held lock keeps it from being moved.
    s.write(live->dir() / "QUORVEL.APP", whole_application("live"));
    fs::path gone, half;
    {
        // Doors killed: their copies stay, their locks are no longer held.
        auto a = door::working_copy::make(issue, base, "Gone Owl", error);
        auto b = door::working_copy::make(issue, base, "Half Way", error);
        ASSERT_TRUE(a && b) << error;
        s.write(a->dir() / "QUORVEL.APP", whole_application("gone"));
        // Forty bytes stop before the last row: this copy has to be removed without anything being
        // moved from it.
        s.write(b->dir() / "QUORVEL.APP", whole_application("half").substr(0, 40));
        gone = a->dir();
        half = b->dir();
        // keep() lets the directory and its lock file outlast the object, as after a kill. The
        // paths are saved before that because a and b end with this block.
        a->keep();
        b->keep();
    }
    std::vector<std::string> errors;
    auto moved = door::recover_copies(base, apps, errors);
    EXPECT_TRUE(errors.empty());
    ASSERT_EQ(moved.size(), 1u);
    // recover_copies is given no caller's name; it has to come from what the dead door left in
    // base, where the lock file carries it.
    EXPECT_NE(moved[0].filename().string().find("-Gone_Owl"), std::string::npos) << moved[0];
    EXPECT_EQ(s.read(moved[0]), whole_application("gone"));
    // Both copies go, the one with a finished application and the one without, each with its lock
    // file.
    for (const auto &p : {gone, half}) {
        EXPECT_FALSE(fs::exists(p));
        EXPECT_FALSE(fs::exists(p.string() + ".lock"));
    }
    EXPECT_TRUE(fs::exists(live->dir() / "QUORVEL.APP")) << "a live door's copy is never touched";
    // A second run finds nothing to move, although the live copy still holds a whole application.
    EXPECT_TRUE(door::recover_copies(base, apps, errors).empty()) << "once only";
}

}  // namespace
