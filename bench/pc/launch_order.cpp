// SPDX-License-Identifier: GPL-3.0-or-later
// The functions the display programs run from their start to their first key
// wait and their end, for host/launch-order.txt: the linker lays them out side
// by side, so that a launch faults in a few windows of code instead of pages
// all over a large static image. Each program runs single-stepped on a PC of
// this tool's own; when it waits for a key it gets Esc.
//
//   launch_order ISSUE_DIR > host/launch-order.txt
#include <elf.h>
#include <linux/futex.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "pc.h"

namespace {

struct function {
    uint64_t start, end;
    std::string name;
};

// The functions in `path`'s symbol table, by address.
std::vector<function> functions_of(const std::string &path) {
    std::vector<function> out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) return out;
    void *map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return out;
    auto *base = static_cast<const char *>(map);
    auto *eh = reinterpret_cast<const Elf64_Ehdr *>(base);
    auto *sections = reinterpret_cast<const Elf64_Shdr *>(base + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sections[i].sh_type != SHT_SYMTAB) continue;
        const char *names = base + sections[sections[i].sh_link].sh_offset;
        auto *syms = reinterpret_cast<const Elf64_Sym *>(base + sections[i].sh_offset);
        for (size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
            int type = ELF64_ST_TYPE(syms[k].st_info);
            if ((type == STT_FUNC || type == STT_GNU_IFUNC) && syms[k].st_value != 0 && syms[k].st_size != 0)
                out.push_back({syms[k].st_value, syms[k].st_value + syms[k].st_size, names + syms[k].st_name});
        }
    }
    munmap(map, size_t(st.st_size));
    // Aliases (one address, several names) in one order, so that the list is the same each time.
    std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return std::tie(a.start, a.name) < std::tie(b.start, b.name); });
    return out;
}

// Every instruction address `argv` runs, in the order first run. Where it is
// about to sleep on a futex with the PC idle, it gets Esc first: it runs its
// sleep's code as when the key comes later, and wakes at once.
std::vector<uint64_t> trace(pc::machine &m, char *const argv[]) {
    std::vector<uint64_t> order;
    pid_t pid = fork();
    if (pid == 0) {
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);  // stopped at its exec
    std::unordered_set<uint64_t> seen;
    while (WIFSTOPPED(status)) {
        user_regs_struct regs{};
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        if (seen.insert(regs.rip).second) order.push_back(regs.rip);
        long code = ptrace(PTRACE_PEEKTEXT, pid, regs.rip, nullptr);
        bool syscall = (code & 0xFFFF) == 0x050F;
        if (syscall && regs.rax == SYS_futex && (regs.rsi & FUTEX_CMD_MASK) == FUTEX_WAIT && m.idle())
            m.push_key(pc::key_word(0x01, 27));
        if (ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0) break;
        waitpid(pid, &status, 0);
    }
    return order;
}

// glibc picks one of a function's variants for the processor at the start
// (__memmove_avx512_unaligned_erms, __memmove_evex_..., __memmove_sse2_...):
// all of them go in, so that the order holds on any processor.
std::string variant_stem(const std::string &name) {
    static const char *marks[] = {"_sse2", "_ssse3", "_sse4", "_avx", "_evex", "_erms"};
    size_t cut = std::string::npos;
    for (const char *m : marks) cut = std::min(cut, name.find(m));
    return cut == std::string::npos || cut == 0 ? std::string() : name.substr(0, cut + 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: launch_order ISSUE_DIR\n");
        return 2;
    }
    std::string dir = argv[1];
    pc::machine m = pc::machine::create();
    setenv("ZEPHRIN_PC", m.name().c_str(), 1);
    const char *runs[][2] = {{"menu.com", "main.mnu"}, {"view.com", "zephrin.1"}, {"list.com", "zephrin.6"},
                             {"list.com", "class.dat"}, {"bv.com", "bbs.0"}};
    std::vector<std::string> names;
    std::unordered_set<std::string> listed;
    auto list = [&](const std::string &name) {
        if (listed.insert(name).second) names.push_back(name);
    };
    for (auto &run : runs) {
        std::string program = dir + "/" + run[0], file = dir + "/" + run[1];
        char *args[] = {program.data(), file.data(), nullptr};
        std::vector<function> fns = functions_of(program);
        for (uint64_t at : trace(m, args)) {
            auto it = std::upper_bound(fns.begin(), fns.end(), at, [](uint64_t a, const function &f) { return a < f.start; });
            if (it == fns.begin() || at >= std::prev(it)->end) continue;
            const std::string &name = std::prev(it)->name;
            list(name);
            if (std::string stem = variant_stem(name); !stem.empty())
                for (auto &f : fns)
                    if (f.name.starts_with(stem) && !variant_stem(f.name).empty()) list(f.name);
        }
        m.flush_keys();
    }
    for (auto &n : names) std::printf("%s\n", n.c_str());
}
