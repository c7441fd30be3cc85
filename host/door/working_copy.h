// One caller's private copy of the issue directory, and the applications the
// form writes there, moved into the sysop's folder.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace door {

namespace fs = std::filesystem;

// The file the form writes in its working directory.
constexpr char application_name[] = "QUORVEL.APP";

class working_copy {
public:
    // A new directory (mode 0700) under `base` holding a copy of every
    // regular file of `issue` (shared or copied read-only), except an application
    // left there.
    static std::optional<working_copy> make(const fs::path &issue, const fs::path &base, std::string &error);

    working_copy(working_copy &&other) noexcept : dir_(std::move(other.dir_)) { other.dir_.clear(); }
    working_copy &operator=(working_copy &&) = delete;
    ~working_copy() { remove(); }

    const fs::path &dir() const { return dir_; }
    // Removes the copy and everything in it (done once).
    void remove();
    // Leaves it where it is, for the sysop (nothing is removed afterwards).
    void keep() { dir_.clear(); }

private:
    explicit working_copy(fs::path dir) : dir_(std::move(dir)) {}
    fs::path dir_;
};

// Letters, digits and '-' of a caller's name, the rest as '_': safe in a file
// name whatever the name held.
std::string file_name_part(std::string_view name);

class application_mover {
public:
    application_mover(fs::path apps_dir, std::string caller)
        : apps_(std::move(apps_dir)), caller_(file_name_part(caller)) {}

    // If `dir` holds an application that has not been moved yet (a non-empty
    // file changed since the last move), writes it into the apps folder
    // under a name of its own and returns that name. Never overwrites.
    std::optional<fs::path> collect(const fs::path &dir, std::string &error);

    // "20261223-185501-Night_Owl.APP", with "-2", "-3" ... when taken.
    std::string name_for(std::time_t when, int attempt) const;

private:
    fs::path apps_;
    std::string caller_;
    bool moved_any_ = false;
    ino_t last_ino_ = 0;
    timespec last_mtime_{};
    off_t last_size_ = 0;
};

}  // namespace door
