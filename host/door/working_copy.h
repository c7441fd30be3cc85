// SPDX-License-Identifier: GPL-3.0-or-later
// One caller's private copy of the issue directory, and the applications the
// form writes there, moved into the sysop's folder. Each copy
// (base/pcdoor-XXXXXX) has a lock file beside it (base/pcdoor-XXXXXX.lock,
// holding the caller's name) that its door holds locked while it runs: a
// door that starts finds the copies of doors that are gone by their locks,
// moves what they left finished and removes them.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace door {

namespace fs = std::filesystem;

// The file the form writes in its working directory.
constexpr char application_name[] = "QUORVEL.APP";

// Whether `text` is a whole application: it ends with the last row of the
// form's box. A file cut short (the disk full, the form ended at a
// question) does not.
bool application_complete(std::string_view text);

class working_copy {
public:
    // A new directory (mode 0700) under `base` holding a copy of every
    // regular file of `issue` (shared or copied read-only), except an application
    // left there; its lock is held until remove().
    static std::optional<working_copy> make(const fs::path &issue, const fs::path &base, const std::string &caller,
                                            std::string &error);

    working_copy(working_copy &&other) noexcept : dir_(std::move(other.dir_)), lock_(other.lock_) {
        other.dir_.clear();
        other.lock_ = -1;
    }
    working_copy &operator=(working_copy &&) = delete;
    ~working_copy() { remove(); }

    const fs::path &dir() const { return dir_; }
    // Removes the copy and everything in it, then its lock (done once).
    void remove();
    // Leaves it where it is, for the sysop or the next door (nothing is removed afterwards).
    void keep();

private:
    working_copy(fs::path dir, int lock) : dir_(std::move(dir)), lock_(lock) {}
    fs::path dir_;
    int lock_ = -1;
};

// Letters, digits and '-' of a caller's name, the rest as '_': safe in a file
// name whatever the name held.
std::string file_name_part(std::string_view name);

class application_mover {
public:
    application_mover(fs::path apps_dir, std::string caller)
        : apps_(std::move(apps_dir)), caller_(file_name_part(caller)) {}

    // If `dir` holds a whole application, writes it into the apps folder
    // under a name of its own, removes it from `dir` and returns the new
    // name. Never overwrites.
    std::optional<fs::path> collect(const fs::path &dir, std::string &error);

    // "20261223-185501-Night_Owl.APP", with "-2", "-3" ... when taken.
    std::string name_for(std::time_t when, int attempt) const;

private:
    fs::path apps_;
    std::string caller_;
};

// The copies in `base` whose doors are gone: their whole applications go
// into `apps` (under their callers' names), then the copies are removed;
// a copy whose application cannot be moved stays. Returns the names moved
// and, in `errors`, what could not be done.
std::vector<fs::path> recover_copies(const fs::path &base, const fs::path &apps, std::vector<std::string> &errors);

}  // namespace door
