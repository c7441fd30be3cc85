// SPDX-License-Identifier: GPL-3.0-or-later
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console.h"

namespace form {

namespace {

constexpr int buffer_size = 512;
constexpr uint8_t unlimited_width = 255;

struct output_file {
    std::string name;  // the full path
    int handle = -1;
    bool open = false;
    uint8_t width = unlimited_width;
    uint8_t column = 0;  // printing bytes since the last CR, modulo 256
    uint8_t buffer[buffer_size]{};
    uint16_t fill = 0;
    bool cut_pending = false;
};

// The form writes one file.
output_file the_file;

// Where a file failure happened, for the report's address.
constexpr error_place place_directory{output_file_segment, 0x0001};
constexpr error_place place_open{output_file_segment, 0x0002};
constexpr error_place place_create{output_file_segment, 0x0003};
constexpr error_place place_reopen{output_file_segment, 0x0004};
constexpr error_place place_cut{output_file_segment, 0x0005};
constexpr error_place place_write{output_file_segment, 0x0006};
constexpr error_place place_close{output_file_segment, 0x0007};
constexpr error_place place_sync{output_file_segment, 0x0008};

// The host's errors sorted onto the run-time error codes, by the step that met
// them: opening an existing file, creating a missing one (and opening it
// again), and writing out a block, cutting or closing.
struct error_mapping {
    int error;
    uint8_t at_open, at_create, at_write;
};
constexpr error_mapping error_mappings[] = {
    // The directory of the path is missing.
    {ENOENT, error_path_not_found, error_path_not_found, error_path_file_access},
    {ENOTDIR, error_path_not_found, error_path_not_found, error_path_file_access},
    {ENAMETOOLONG, error_path_not_found, error_path_not_found, error_path_file_access},
    // The file may not be written: read-only or immutable, a directory, a
    // name taken by something that cannot be created over.
    {EACCES, error_path_file_access, error_path_file_access, error_path_file_access},
    {EPERM, error_path_file_access, error_path_file_access, error_path_file_access},
    {EISDIR, error_path_file_access, error_path_file_access, error_path_file_access},
    {ELOOP, error_path_file_access, error_path_file_access, error_path_file_access},
    {EEXIST, error_path_file_access, error_path_file_access, error_path_file_access},
    // Another program holds it: a lease or mandatory lock, a running program's image.
    {EAGAIN, error_permission_denied, error_permission_denied, error_permission_denied},
    {EBUSY, error_permission_denied, error_permission_denied, error_permission_denied},
    {ETXTBSY, error_permission_denied, error_permission_denied, error_permission_denied},
    // The medium is write-protected.
    {EROFS, error_permission_denied, error_permission_denied, error_permission_denied},
    // No room for the new entry, or no further file can be opened; on
    // writing, no room for the data.
    {ENOSPC, error_too_many_files, error_too_many_files, error_disk_full},
    {EDQUOT, error_too_many_files, error_too_many_files, error_disk_full},
    {EMFILE, error_too_many_files, error_too_many_files, error_too_many_files},
    {ENFILE, error_too_many_files, error_too_many_files, error_too_many_files},
    {EFBIG, error_path_file_access, error_path_file_access, error_disk_full},
    // Device conditions.
    {ENOMEDIUM, error_disk_not_ready, error_disk_not_ready, error_disk_not_ready},
    {EMEDIUMTYPE, error_disk_media, error_disk_media, error_disk_media},
    {ENXIO, error_device_unavailable, error_device_unavailable, error_device_unavailable},
    {ENODEV, error_device_unavailable, error_device_unavailable, error_device_unavailable},
    {EIO, error_device_io, error_device_io, error_device_io},
};

enum class file_step { open, create, write };

int error_code_for(int error, file_step step) {
    for (const auto &m : error_mappings)
        if (m.error == error) return step == file_step::open ? m.at_open : step == file_step::create ? m.at_create : m.at_write;
    return error_path_file_access;  // any other refusal by the file system
}

// A failure on the open file: it is closed at once, the buffer dropped.
[[noreturn]] void file_failure(int code, error_place where) {
    if (the_file.open) {
        close(the_file.handle);
        the_file.open = false;
        the_file.fill = 0;
    }
    runtime_error(code, where);
}

void block_write_out() {
    if (the_file.cut_pending) {
        the_file.cut_pending = false;
        if (ftruncate(the_file.handle, 0) != 0)
            file_failure(error_code_for(errno, file_step::write), place_cut);
    }
    int done = 0;
    while (done < the_file.fill) {
        ssize_t n = write(the_file.handle, the_file.buffer + done, size_t(the_file.fill - done));
        if (n > 0) {
            done += int(n);
        } else if (n == 0) {
            file_failure(error_disk_full, place_write);  // nothing more went: no room
        } else if (errno != EINTR) {
            file_failure(error_code_for(errno, file_step::write), place_write);
        }
    }
    the_file.fill = 0;
}

void write_byte(uint8_t b) {
    if (the_file.fill == buffer_size) block_write_out();
    the_file.buffer[the_file.fill++] = b;
    if (b == '\r')
        the_file.column = 0;
    else if (b >= 0x20)
        ++the_file.column;  // wraps at 256
}

void write_line_end() {
    write_byte('\r');
    write_byte('\n');
}

std::string full_path(std::string_view name) {
    std::string upper;
    for (char c : name) upper += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
    if (!upper.empty() && upper[0] == '/') return upper;
    char *dir = get_current_dir_name();
    if (!dir) runtime_error(error_code_for(errno, file_step::open), place_directory);
    std::string path = dir;
    std::free(dir);
    if (path.empty() || path.back() != '/') path += '/';
    return path + upper;
}

}  // namespace

void output_file_start() { register_end_handler(close_files); }

namespace {

// Never waits in open: a FIFO without a reader, a device that blocks.
constexpr int open_flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;

// The kernel's protected-symlinks rule, kept where the system does not keep
// it: in a sticky directory that everyone may write to, a symbolic link is
// followed only when it belongs to the user or to the directory's owner, so
// that nobody can plant a link there that makes the form overwrite a file of
// the operator's.
bool planted_link(const std::string &path) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return false;
    std::string dir = path.substr(0, path.rfind('/') + 1);
    struct stat d {};
    if (stat(dir.c_str(), &d) != 0) return false;
    bool shared = (d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH);
    return shared && link.st_uid != geteuid() && link.st_uid != d.st_uid;
}

// Opens an existing file for writing only; -1 with errno when it cannot.
int open_existing(const std::string &path) {
    int fd = open(path.c_str(), open_flags | O_NOFOLLOW);
    if (fd >= 0 || errno != ELOOP) return fd;
    if (planted_link(path)) {
        errno = EACCES;  // as the kernel answers where it keeps the rule
        return -1;
    }
    return open(path.c_str(), open_flags);
}

}  // namespace

void open_for_output(std::string_view name) {
    output_file &f = the_file;
    f.name = full_path(name);
    int fd = open_existing(f.name);
    if (fd < 0) {
        if (errno != ENOENT) runtime_error(error_code_for(errno, file_step::open), place_open);
        // Missing: create it empty, then open it again for writing only.
        fd = open(f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0) runtime_error(error_code_for(errno, file_step::create), place_create);
        close(fd);
        fd = open(f.name.c_str(), open_flags | O_NOFOLLOW);
        if (fd < 0) runtime_error(error_code_for(errno, file_step::create), place_reopen);
    }
    // The application goes into a file: anything else (a FIFO, a device)
    // could block the form or swallow the application.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        runtime_error(error_device_unavailable, place_open);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f.handle = fd;
    f.open = true;
    f.column = 0;
    f.fill = 0;
    f.width = unlimited_width;
    f.cut_pending = true;
}

void file_print_text(std::string_view text) {
    for (unsigned char c : text) write_byte(c);
}

void file_print_line(std::string_view text) {
    file_print_text(text);
    write_line_end();
}

void file_tab(int n) {
    int target = n - 1 < 0 ? 0 : (n - 1) % the_file.width;
    if (target >= the_file.column) {
        for (int i = the_file.column; i < target; ++i) write_byte(' ');
    } else {
        write_line_end();
        for (int i = 0; i < target; ++i) write_byte(' ');
    }
}

void commit_file() {
    if (!the_file.open) return;
    block_write_out();
    // A file system that keeps nothing to sync says so; that is no failure.
    while (fsync(the_file.handle) != 0)
        if (errno != EINTR) {
            if (errno == EINVAL || errno == EROFS) break;
            file_failure(error_code_for(errno, file_step::write), place_sync);
        }
}

void close_files() {
    if (!the_file.open) return;
    block_write_out();
    int r = close(the_file.handle);
    the_file.open = false;
    // Linux releases the descriptor even when close reports a failure.
    if (r != 0 && errno != EINTR) runtime_error(error_code_for(errno, file_step::write), place_close);
}

}  // namespace form
