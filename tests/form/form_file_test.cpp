// SPDX-License-Identifier: GPL-3.0-or-later
// quor run as a program on a PC of the test's own: the application file byte
// for byte, redirected input and real file-system faults.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc.h"

#include "form_test_support.h"

namespace {

using namespace zm_form_test;
namespace fs = std::filesystem;

// Whether the quor working in `dir` still holds a descriptor of `target`
// (a path ending, such as "QUORVEL.APP" or "/dev/full").
bool quor_holds(const fs::path &dir, std::string_view target) {
    // The links in /proc show resolved paths, so the path to compare with has to be resolved too.
    std::string quor_exe = fs::canonical(zm_test::program_dir() / "quor").string();
    for (const auto &p : fs::directory_iterator("/proc")) {
        // Entries that are no process, or a process just gone, set the error and give empty paths,
        // which fail the comparison below and are skipped.
        std::error_code ec;
        auto exe = fs::read_symlink(p.path() / "exe", ec).string();
        auto cwd = fs::read_symlink(p.path() / "cwd", ec).string();
        // The start of the path is enough, so a quor started in a subdirectory, or in one since
        // removed, is found as well.
        if (exe != quor_exe || cwd.rfind(dir.string(), 0) != 0) continue;
        for (const auto &fd : fs::directory_iterator(p.path() / "fd", ec)) {
            std::string link = fs::read_symlink(fd.path(), ec).string();
            // The sizes are compared first because the subtraction is unsigned and would wrap for
            // a link shorter than the target.
            if (link.size() >= target.size() && link.compare(link.size() - target.size(), target.size(), target) == 0) return true;
        }
    }
    return false;
}

TEST(application_file, the_tab_to_column_45) {
    struct tab_case {
        const char *name;
        std::string bbs_name;
        int blanks;   // before "BBS Number: [" on the same row
        bool broken;  // the right part stands alone on the next row instead
    };
    // Four blanks, "BBS Name: [" and "]" make 16 columns around the name, and the right part
    // starts after 44: an empty name needs 28 blanks, 28 letters need none, and 29 pass the column
    // and break the row. The count wraps at 256, so 240 letters (256 in all) stand at 0 and get 44
    // blanks, 241 get 43. Control bytes do not count: 16 and 27 letters make 43, which leaves one
    // blank.
    const tab_case cases[] = {
        {"an empty answer", "", 28, false},
        {"a left part of 44", std::string(28, 'a'), 0, false},
        {"a left part of 45", std::string(29, 'a'), 0, true},
        {"a left part of 255", std::string(239, 'a'), 0, true},
        {"256 printing bytes count as column 0", std::string(240, 'a'), 44, false},
        {"257 printing bytes count as column 1", std::string(241, 'a'), 43, false},
        {"box-drawing bytes count one column each", std::string(28, '\xC4'), 0, false},
        {"control bytes count no column", "\x1A" + std::string(27, 'a') + "\x01", 1, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.begin();
        r.type(c.bbs_name);
        // The name was typed without Enter; the empty first answer ends it, and "555" goes to the
        // next question.
        r.answer({"", "555"});
        // Ten empty answers lead to the last question, "n" answers it, and "x" is the key for the
        // final wait.
        r.answer({"", "", "", "", "", "", "", "", "", "", "n", "x"});
        ASSERT_EQ(r.wait_exit(), 0);
        auto rows = bbs_name_rows(r);
        ASSERT_FALSE(rows.empty());
        std::string left = "    BBS Name: [" + c.bbs_name + "]";
        if (c.broken) {
            EXPECT_EQ(rows[0], left);
            EXPECT_EQ(rows[1], std::string(44, ' ') + "BBS Number: [555]");
        } else {
            EXPECT_EQ(rows[0], left + std::string(size_t(c.blanks), ' ') + "BBS Number: [555]");
        }
    }
}

TEST(redirected_input, answers_come_line_by_line) {
    // The unquoted first line is refused because of its comma and the question is asked again, so
    // the quoted line is the one kept. After the phone number and the long speed, nine empty lines
    // take the questions up to the last.
    const std::string input = std::string("Springfield, ST\r\n")  // rejected like a typed line
                              + "  \"Springfield, ST\"  \r\n" + "555-0100\n"
                              + std::string(300, 's') + "\r\n"  // kept to the longest line the editor allows
                              + "\n\n\n\n\n\n\n\n\n" + "N\r\n";
    struct redirected_case {
        const char *name;
        std::string tail;  // after the answers: the byte the final wait reads, or none
    };
    const redirected_case cases[] = {{"a key byte for the final wait", "x"}, {"the input ends at the final wait", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quor_run r;
        r.begin(false);
        r.send_stdin(input + c.tail);
        // Closing the input is what the second case depends on: the final wait then meets the end
        // of the input instead of a key.
        r.close_stdin();
        EXPECT_EQ(r.wait_exit(), 0);
        EXPECT_EQ(r.row_trimmed(0), "BBS Name:") << "the answer is not shown";
        EXPECT_EQ(r.row_trimmed(1), "");
        EXPECT_EQ(r.row_trimmed(2), "Redo from start");
        EXPECT_EQ(r.row_trimmed(3), "BBS Name:");
        EXPECT_EQ(r.row_trimmed(4), "BBS Phone Number:");
        // The refused answer moved everything down three rows. The last question is normally on
        // row 13, since a row is left free after the seventh question.
        EXPECT_EQ(r.row_trimmed(16), "Can you call Long Distance? (Y/N)");
        EXPECT_EQ(r.row_trimmed(19), "Writing to file.....Done!");
        auto rows = rows_of(r.read_file("QUORVEL.APP"));
        ASSERT_EQ(rows.size(), 22u);
        EXPECT_EQ(rows[4], "    BBS Name: [Springfield, ST]" + std::string(13, ' ') + "BBS Number: [555-0100]");
        // The left part is 4 + 12 + 255 + 1 = 272 columns, which wraps to 16, so 28 blanks follow
        // and the row is not broken.
        EXPECT_EQ(rows[5], "    BBS Speed: [" + std::string(255, 's') + "]" + std::string(28, ' ') + "BBS Hours: []");
        EXPECT_EQ(rows[12], "    City    : []" + std::string(28, ' ') + "Cannot call Long Distance");
    }
}

TEST(redirected_input, ending_early_is_reported) {
    quor_run r;
    // Old content shows that the file is cut when it is opened: it must be gone although the form
    // never gets to the writing.
    r.write_file("QUORVEL.APP", "old content");
    r.begin(false);
    r.send_stdin("a\nb\nc\n");
    r.close_stdin();
    EXPECT_EQ(r.wait_exit(), 0) << "no key prompt: standard input is not the console";
    // Three answers were given, so the input runs out at the fourth question, on row 3.
    EXPECT_EQ(r.row_trimmed(3), "BBS Hours:");
    EXPECT_EQ(r.row_trimmed(4), "Input past end of file in module QUOR     at address 0001:0001");
    EXPECT_EQ(r.row_trimmed(5), "");
    EXPECT_EQ(r.read_file("QUORVEL.APP"), "");
}

// Sets or clears the immutable flag of a file; false where the file system
// has none.
bool set_immutable(const fs::path &path, bool on) {
    // Opened for reading only, because an immutable file cannot be opened for writing, and this
    // function must also be able to clear the flag.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags just read are changed in one bit and written back, which keeps the file's other
    // flags as they were.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// A small tmpfs at dir/name; a reason to skip when it cannot be mounted.
std::string mount_tmpfs(quor_run &r, const std::string &name, unsigned long flags) {
    fs::path at = r.dir / name;
    fs::create_directory(at);
    // The size holds 4,096 bytes of file data; the full-disk tests count on that.
    if (mount("tmpfs", at.c_str(), "tmpfs", flags, "size=4k") != 0) return "cannot mount a tmpfs here (needs root)";
    // The path is copied into the cleanup, which runs after this function has returned. Detaching
    // works even while something still uses the mount.
    r.cleanups.push_back([at] { umount2(at.c_str(), MNT_DETACH); });
    return "";
}

// One row of the table: how to bring about the fault, and what the screen, the descriptors and the
// file must show afterwards. file and content are null together where there is nothing to read
// back.
struct fault_case {
    const char *name;
    std::function<std::string(quor_run &)> prepare;  // starts quor; a reason to skip, or ""
    bool while_writing;  // after the questions, rather than at the start
    const char *report;
    const char *held;  // what the program must not hold open afterwards
    const char *file;  // a file whose content is then known, and that content
    const char *content;
};

const fault_case fault_cases[] = {
    {"a read-only file",
     [](quor_run &r) -> std::string {
         fs::path file = r.dir / "QUORVEL.APP";
         r.write_file("QUORVEL.APP", "old");
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         if (geteuid() == 0) {
             // Permission bits do not stop root; an immutable file does.
             if (!set_immutable(file, true)) return "running as root on a file system without immutable files";
             // The flag has to be cleared again, or the file could not be deleted with the run's
             // directory.
             r.cleanups.push_back([file] { set_immutable(file, false); });
         }
         r.begin();
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "QUORVEL.APP", "QUORVEL.APP", "old"},
    {"a directory named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         fs::create_directory(r.dir / "QUORVEL.APP");
         r.begin();
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    {"a working directory that no longer exists",
     [](quor_run &r) -> std::string {
         // The shell stands in the directory while removing it, so quor starts with a working
         // directory in which no file can be created.
         r.begin_after("mkdir gone && cd gone && rmdir ../gone");
         return "";
     },
     false, "Path not found in module QUOR     at address 0002:0001", "QUORVEL.APP", nullptr, nullptr},
    {"a read-only medium",
     [](quor_run &r) -> std::string {
         if (auto skip = mount_tmpfs(r, "ro", MS_RDONLY); !skip.empty()) return skip;
         r.begin_after("cd ro");
         return "";
     },
     false, "Permission denied in module QUOR     at address 0002:0003", "QUORVEL.APP", nullptr, nullptr},
    // Anything but a plain file could block the form or swallow the application.
    {"a device named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         // /dev/full can be opened and fails only when written to, so the refusal has to come from
         // the check at the start. The descriptor to look for is the link's target, since /proc
         // shows what was opened and not the link.
         fs::create_symlink("/dev/full", r.dir / "QUORVEL.APP");
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "/dev/full", nullptr, nullptr},
    {"a FIFO named QUORVEL.APP",
     [](quor_run &r) -> std::string {
         // With no reader, an ordinary open for writing would wait here without end.
         if (mkfifo((r.dir / "QUORVEL.APP").c_str(), 0666) != 0) return "cannot make a FIFO here";
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    {"a FIFO with a reader",
     [](quor_run &r) -> std::string {
         fs::path fifo = r.dir / "QUORVEL.APP";
         if (mkfifo(fifo.c_str(), 0666) != 0) return "cannot make a FIFO here";
         // O_NONBLOCK lets the reading end open without a writer. With a reader present, opening
         // for writing would succeed, so a FIFO must be recognised by its type and not by a
         // failing open.
         int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         r.cleanups.push_back([reader] { close(reader); });
         r.begin();
         return "";
     },
     false, "Device unavailable in module QUOR     at address 0002:0002", "QUORVEL.APP", nullptr, nullptr},
    // In a shared sticky directory, another user's link to the operator's file.
    {"a link planted by another user",
     [](quor_run &r) -> std::string {
         if (geteuid() != 0) return "planting another user's link needs root";
         r.write_file("operator.txt", "mine");
         fs::path shared = r.dir / "shared";
         fs::create_directory(shared);
         // chmod sets the mode exactly, whereas the mode given at creation is cut by the umask.
         chmod(shared.c_str(), 01777);
         fs::create_symlink(r.dir / "operator.txt", shared / "QUORVEL.APP");
         // lchown changes the owner of the link itself; chown would follow it and give away the
         // operator's file.
         if (lchown((shared / "QUORVEL.APP").c_str(), 65534, 65534) != 0) return "cannot give the link away";
         r.begin_after("cd shared");
         return "";
     },
     false, "Path/File access error in module QUOR     at address 0002:0002", "operator.txt", "operator.txt", "mine"},
    {"a full disk",
     [](quor_run &r) -> std::string {
         if (auto skip = mount_tmpfs(r, "disk", 0); !skip.empty()) return skip;
         std::ofstream filler(r.dir / "disk" / "filler", std::ios::binary);
         std::string block(1024, 'F');
         // Flushing after each block brings the lack of room to light at once, and the next write
         // then ends the loop. Four blocks fill the 4 KiB; the limit of 64 only bounds the loop.
         for (int i = 0; i < 64 && filler.write(block.data(), std::streamsize(block.size())); ++i) filler.flush();
         r.begin_after("cd disk");
         return "";
     },
     true, "Disk full in module QUOR     at address 0002:0006", "QUORVEL.APP", "disk/QUORVEL.APP", ""},
};

// GoogleTest finds this by the argument's namespace and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

class faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(faults, are_reported_and_the_file_closed) {
    const fault_case &c = GetParam();
    quor_run r;
    // Something already on the screen, the cursor after it.
    r.pc.write_cell(5, 0, {'Z', 0x07});
    r.pc.write_cell(5, 1, {'>', 0x07});
    r.pc.set_cursor(5, 2);
    // prepare starts quor, so the marks on the screen above have to be made before it.
    if (auto skip = c.prepare(r); !skip.empty()) GTEST_SKIP() << skip;
    if (c.while_writing) r.answer(example_answers);
    ASSERT_TRUE(r.wait_idle());
    // The report goes on a row of its own, below the row 5 text that the cursor was standing
    // behind.
    int row = 6;
    if (c.while_writing) {
        EXPECT_EQ(r.row_trimmed(16), "Writing to file....") << "the fault came after the second dot";
        row = 17;
    } else {
        EXPECT_EQ(r.row_trimmed(5), "Z>") << "the screen is kept";
        EXPECT_EQ(r.screen_text().find("BBS Name"), std::string::npos) << "no question before the file is open";
    }
    EXPECT_EQ(r.row_trimmed(row), c.report);
    EXPECT_EQ(r.row_trimmed(row + 1), "Hit any key to return to system");
    // Without this, the next check would also pass if the process were not found at all.
    ASSERT_TRUE(quor_holds(r.dir, "zephrin-pc (deleted)")) << "the check finds the program by its PC";
    EXPECT_FALSE(quor_holds(r.dir, c.held));
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
    if (c.file) {
        EXPECT_EQ(r.read_file(c.file), c.content);
    }
}

// Answers of 255 characters make a file of 4,133 bytes: the first 4,096 fill
// the small disk, and the last part, written before "Done!", finds no room.
TEST(application_file, a_disk_full_at_the_last_part_is_reported_in_place_of_done) {
    quor_run r;
    if (auto skip = mount_tmpfs(r, "disk", 0); !skip.empty()) GTEST_SKIP() << skip;
    r.begin_after("cd disk");
    // Twelve answers of the greatest length, then the last question; shorter ones would let the
    // file fit on the disk.
    std::vector<std::string> answers(12, std::string(255, 'A'));
    answers.push_back("y");
    r.answer(answers);
    ASSERT_TRUE(r.wait_idle());
    std::string screen = r.screen_text();
    EXPECT_NE(screen.find("Writing to file.....\nDisk full in module QUOR     at address 0002:0006\nHit any key to return to system"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("Done!"), std::string::npos) << screen;
    // The part that fitted stays in the file; the fault does not cut it back to nothing.
    EXPECT_EQ(r.read_file("disk/QUORVEL.APP").size(), 4096u);
    EXPECT_FALSE(quor_holds(r.dir, "QUORVEL.APP"));
    r.type(" ");
    EXPECT_EQ(r.wait_exit(), 0);
}

// Test names may hold only letters, digits and underscores, so "a full disk" becomes
// "a_full_disk". Two cases must still differ after that change, since names have to be unique.
INSTANTIATE_TEST_SUITE_P(form, faults, ::testing::ValuesIn(fault_cases), [](const auto &param_info) {
    std::string name = param_info.param.name;
    for (auto &ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
});

}  // namespace
