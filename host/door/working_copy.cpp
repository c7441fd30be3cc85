#include "working_copy.h"

#include <fcntl.h>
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

// Copies the file open as `in` to `to`, created new; `durable` waits until
// it is on the disk.
bool copy_file(int in, const fs::path &to, mode_t mode, bool durable = false) {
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
    if (durable) ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    return ok;
}

}  // namespace

std::optional<working_copy> working_copy::make(const fs::path &issue, const fs::path &base, std::string &error) {
    std::string tmpl = (base / "pcdoor-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        error = sys_error("cannot make a working directory in", base);
        return std::nullopt;
    }
    working_copy copy{fs::path(tmpl)};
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
    if (dir_.empty()) return;
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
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
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        (moved_any_ && st.st_ino == last_ino_ && st.st_size == last_size_ && st.st_mtim.tv_sec == last_mtime_.tv_sec &&
         st.st_mtim.tv_nsec == last_mtime_.tv_nsec)) {
        close(in);
        return std::nullopt;  // nothing written, or moved already
    }
    // Written in full under a hidden name first, then linked under its own
    // name: the sysop never sees half an application, and link() never
    // replaces a file that is there.
    std::string part = (apps_ / ".incoming-XXXXXX").string();
    int out = mkostemp(part.data(), O_CLOEXEC);
    bool ok = out >= 0;
    if (ok) {
        close(out);
        ::unlink(part.c_str());
        ok = copy_file(in, part, 0, true) && chmod(part.c_str(), 0640) == 0;
    }
    close(in);
    if (!ok) {
        error = sys_error("cannot write an application into", apps_);
        if (out >= 0) ::unlink(part.c_str());
        return std::nullopt;
    }
    std::time_t now = std::time(nullptr);
    constexpr int attempts = 1000;
    std::optional<fs::path> moved;
    for (int attempt = 1; attempt <= attempts && !moved; ++attempt) {
        fs::path to = apps_ / name_for(now, attempt);
        if (link(part.c_str(), to.c_str()) == 0)
            moved = to;
        else if (errno != EEXIST)
            break;
    }
    if (!moved) error = sys_error("cannot name an application in", apps_);
    ::unlink(part.c_str());
    if (!moved) return std::nullopt;
    moved_any_ = true;
    last_ino_ = st.st_ino;
    last_size_ = st.st_size;
    last_mtime_ = st.st_mtim;
    return moved;
}

}  // namespace door
