// SPDX-License-Identifier: GPL-3.0-or-later
#include "working_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <strings.h>

namespace door {

namespace {

std::string sys_error(const std::string &what, const fs::path &p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

bool write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Copies the file open as `in` to `to`, created new.
bool copy_file(int in, const fs::path &to, mode_t mode) {
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) return false;
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!write_all(out, buf, size_t(r))) {
            ok = false;
            break;
        }
    }
    // Programs stay runnable, nothing stays writable.
    ok = fchmod(out, (mode & 0100) ? 0500 : 0400) == 0 && ok;
    ok = close(out) == 0 && ok;
    return ok;
}

constexpr char lock_suffix[] = ".lock";
// Longest application read: the form's are about a kilobyte.
constexpr size_t application_limit = 1 << 20;

fs::path lock_of(const fs::path &dir) { return dir.string() + lock_suffix; }

bool is_copy_lock(const std::string &name) {
    constexpr std::string_view head = "pcdoor-";
    return name.size() == head.size() + 6 + std::strlen(lock_suffix) && name.rfind(head, 0) == 0 &&
           name.compare(name.size() - std::strlen(lock_suffix), std::string::npos, lock_suffix) == 0;
}

}  // namespace

bool application_complete(std::string_view text) {
    // The box's last row: its edge and blanks, the last return address, blanks to column 38.
    constexpr std::string_view last_row = "                  33@4410 WWIVnet     \r\n";
    return text.size() > last_row.size() && text.substr(text.size() - last_row.size()) == last_row &&
           text[text.size() - last_row.size() - 1] == '\n';
}

std::optional<working_copy> working_copy::make(const fs::path &issue, const fs::path &base, const std::string &caller,
                                               std::string &error) {
    // The lock first, then the copy under the same name: a copy is never
    // without its lock.
    int lock = -1;
    fs::path dir;
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
        std::string tmpl = (base / "pcdoor-XXXXXX").string() + lock_suffix;
        lock = mkostemps(tmpl.data(), int(std::strlen(lock_suffix)), O_CLOEXEC);
        if (lock < 0) break;
        std::string name = tmpl.substr(0, tmpl.size() - std::strlen(lock_suffix));
        if (flock(lock, LOCK_EX) == 0 && write_all(lock, caller.data(), caller.size()) && mkdir(name.c_str(), 0700) == 0) {
            dir = name;
            break;
        }
        int e = errno;
        ::unlink(tmpl.c_str());
        close(lock);
        lock = -1;
        errno = e;
        if (e != EEXIST) break;
    }
    if (dir.empty()) {
        error = sys_error("cannot make a working directory in", base);
        return std::nullopt;
    }
    working_copy copy{dir, lock};
    std::error_code ec;
    fs::directory_iterator it(issue, ec);
    if (ec) {
        error = "cannot read the issue " + issue.string() + ": " + ec.message();
        return std::nullopt;
    }
    for (const auto &entry : it) {
        std::string name = entry.path().filename().string();
        // Every caller starts without an application of someone else's.
        if (strcasecmp(name.c_str(), application_name) == 0) continue;
        // Where it can, the copy shares the file (a hard link: one page cache
        // for a hundred callers' programs); nothing of the run writes to
        // any of them. Elsewhere (another file system, a file the door's
        // user does not own) it is copied. Links are followed, so that the
        // copy holds plain files only.
        std::error_code link_ec;
        if (!fs::is_symlink(entry.path(), link_ec) && fs::is_regular_file(entry.path(), link_ec) &&
            link(entry.path().c_str(), (copy.dir_ / name).c_str()) == 0)
            continue;
        int in = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (in < 0) {
            error = sys_error("cannot read", entry.path());
            return std::nullopt;
        }
        struct stat st {};
        bool regular = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
        bool ok = !regular || copy_file(in, copy.dir_ / name, st.st_mode);
        close(in);
        if (!ok) {
            error = sys_error("cannot copy", entry.path());
            return std::nullopt;
        }
    }
    return copy;
}

void working_copy::remove() {
    if (!dir_.empty()) {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        ::unlink(lock_of(dir_).c_str());
        dir_.clear();
    }
    keep();
}

void working_copy::keep() {
    dir_.clear();
    if (lock_ >= 0) close(lock_);
    lock_ = -1;
}

std::string file_name_part(std::string_view name) {
    constexpr size_t limit = 32;
    std::string out;
    for (unsigned char c : name) {
        if (out.size() == limit) break;
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        if (keep)
            out += char(c);
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    return out.empty() ? "caller" : out;
}

std::string application_mover::name_for(std::time_t when, int attempt) const {
    std::tm tm{};
    localtime_r(&when, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string name = std::string(stamp) + "-" + caller_;
    if (attempt > 1) name += "-" + std::to_string(attempt);
    return name + ".APP";
}

std::optional<fs::path> application_mover::collect(const fs::path &dir, std::string &error) {
    fs::path from = dir / application_name;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (in < 0) {
        if (errno != ENOENT) error = sys_error("cannot read", from);
        return std::nullopt;
    }
    struct stat st {};
    std::string text;
    bool regular = fstat(in, &st) == 0 && S_ISREG(st.st_mode);
    char buf[4096];
    ssize_t r;
    while (regular && text.size() <= application_limit && (r = read(in, buf, sizeof buf)) != 0) {
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = sys_error("cannot read", from);
            break;
        }
        text.append(buf, size_t(r));
    }
    close(in);
    if (!error.empty() || !application_complete(text)) return std::nullopt;  // none, or not finished

    // Written in full under a hidden name first, then linked under its own
    // name: the sysop never sees half an application, and link() never
    // replaces a file that is there (on NFS too, where rename would).
    std::string part = (apps_ / ".incoming-XXXXXX").string();
    int out = mkostemp(part.data(), O_CLOEXEC);
    bool ok = out >= 0 && write_all(out, text.data(), text.size()) && fchmod(out, 0640) == 0 && fsync(out) == 0;
    if (!ok) {
        error = sys_error("cannot write an application into", apps_);
        if (out >= 0) {
            close(out);
            ::unlink(part.c_str());
        }
        return std::nullopt;
    }
    std::time_t now = std::time(nullptr);
    constexpr int attempts = 1000;
    std::optional<fs::path> moved;
    for (int attempt = 1; attempt <= attempts && !moved; ++attempt) {
        fs::path to = apps_ / name_for(now, attempt);
        struct stat linked {};
        // On NFS a link whose reply was lost fails, though it was made: the
        // count of links says.
        if (link(part.c_str(), to.c_str()) == 0 || (fstat(out, &linked) == 0 && linked.st_nlink == 2))
            moved = to;
        else if (errno != EEXIST)
            break;
    }
    if (!moved) error = sys_error("cannot name an application in", apps_);
    ::unlink(part.c_str());
    close(out);
    if (!moved) return std::nullopt;
    if (int d = open(apps_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
        fsync(d);  // the name too survives a power cut
        close(d);
    }
    // Out of the copy, once it is safe: a door that finds the copy later
    // does not move it again. A newer file of the same name stays.
    struct stat now_st {};
    if (stat(from.c_str(), &now_st) == 0 && now_st.st_ino == st.st_ino && now_st.st_size == off_t(text.size()))
        ::unlink(from.c_str());
    return moved;
}

std::vector<fs::path> recover_copies(const fs::path &base, const fs::path &apps, std::vector<std::string> &errors) {
    std::vector<fs::path> moved;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(base, ec)) {
        std::string name = entry.path().filename().string();
        if (!is_copy_lock(name)) continue;
        int lock = open(entry.path().c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (lock < 0) continue;
        struct stat st {};
        // A lock held is a door that runs; one without a name was removed
        // by the door that held it before us.
        if (flock(lock, LOCK_EX | LOCK_NB) != 0 || fstat(lock, &st) != 0 || st.st_nlink == 0) {
            close(lock);
            continue;
        }
        char caller[256];
        ssize_t n = read(lock, caller, sizeof caller);
        fs::path dir = entry.path().string().substr(0, entry.path().string().size() - std::strlen(lock_suffix));
        std::string error;
        application_mover mover(apps, std::string(caller, size_t(std::max<ssize_t>(n, 0))));
        if (auto to = mover.collect(dir, error)) moved.push_back(*to);
        if (!error.empty()) {
            errors.push_back(error + " (the copy " + dir.string() + " stays)");
        } else {
            std::error_code rm;
            fs::remove_all(dir, rm);
            ::unlink(entry.path().c_str());
        }
        close(lock);
    }
    return moved;
}

}  // namespace door
