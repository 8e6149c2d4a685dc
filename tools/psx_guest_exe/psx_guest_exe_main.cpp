// psx_guest_exe: build steps for guest programs.
//   psx_guest_exe check <program.elf>
//       fails (exit 1) when an executable section holds a word that is not an
//       instruction of the console's MIPS I CPU; lists every such word.
//   psx_guest_exe wrap <program.elf> <program.exe> [--stack-base A] [--stack-size N]
//       writes the PS-X EXE.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/psx_guest_exe/guest_elf.h"
#include "tools/psx_guest_exe/mips1_check.h"
#include "tools/psx_guest_exe/psx_exe_writer.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: psx_guest_exe check <program.elf>\n"
                 "       psx_guest_exe wrap <program.elf> <program.exe> "
                 "[--stack-base ADDR] [--stack-size N]\n");
    return 2;
}

bool parse_u32(const char *text, uint32_t &out) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (errno || end == text || *end || v > 0xFFFFFFFFull)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

int run_check(const char *path) {
    std::string error;
    auto elf = psx_guest_elf_load(path, error);
    if (!elf) {
        std::fprintf(stderr, "psx_guest_exe: %s\n", error.c_str());
        return 1;
    }
    auto findings = psx_mips1_check(*elf);
    for (const auto &f : findings)
        std::fprintf(stderr, "%s: 0x%08X (%s): word 0x%08X is not a MIPS I instruction: %s\n", path,
                     f.address, f.section.c_str(), f.word, f.reason);
    if (!findings.empty()) {
        std::fprintf(stderr, "psx_guest_exe: %s: %zu instruction(s) outside MIPS I\n", path,
                     findings.size());
        return 1;
    }
    return 0;
}

int run_wrap(int argc, char **argv) {
    uint32_t stack_base = kPsxExeDefaultStack, stack_size = 0;
    for (int i = 4; i < argc; i += 2) {
        uint32_t *target = !std::strcmp(argv[i], "--stack-base")   ? &stack_base
                           : !std::strcmp(argv[i], "--stack-size") ? &stack_size
                                                                   : nullptr;
        if (!target || i + 1 >= argc || !parse_u32(argv[i + 1], *target))
            return usage();
    }
    std::string error;
    auto elf = psx_guest_elf_load(argv[2], error);
    auto exe = elf ? psx_exe_build(*elf, stack_base, stack_size, error) : std::nullopt;
    if (!exe) {
        std::fprintf(stderr, "psx_guest_exe: %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    std::string tmp = std::string(argv[3]) + ".tmp";
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(exe->data()), static_cast<std::streamsize>(exe->size()));
    out.close();
    if (!out || std::rename(tmp.c_str(), argv[3]) != 0) {
        std::fprintf(stderr, "psx_guest_exe: cannot write %s\n", argv[3]);
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && !std::strcmp(argv[1], "check"))
        return run_check(argv[2]);
    if (argc >= 4 && !std::strcmp(argv[1], "wrap"))
        return run_wrap(argc, argv);
    return usage();
}
