// psx-translate <guest.elf> --out <folder> [--namespace <name>] [--units <n>]
// psx-translate --bios <rom.bin> --map <regions.map> [--elf <linked.elf>] --out <folder>
//               [--namespace <name>] [--units <n>]
//
// The second form is the BIOS mode (translate_bios.h describes the map).
// Translates a guest program linked by our guest toolchain into C++ that
// follows the generated-code contract. Errors name the guest address and end
// with exit status 1; bad usage ends with status 2.
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tools/psx_translate/translate_bios.h"
#include "tools/psx_translate/translate_emit.h"
#include "tools/psx_translate/translate_program.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: psx-translate <guest.elf> --out <folder> [--namespace <name>] [--units <n>]\n"
                         "       psx-translate --bios <rom.bin> --map <regions.map> [--elf <linked.elf>] --out <folder>"
                         " [--namespace <name>] [--units <n>]\n");
    return 2;
}

bool valid_identifier(const std::string &s) {
    if (s.empty() || std::isdigit((unsigned char)s[0])) return false;
    for (char c : s)
        if (!std::isalnum((unsigned char)c) && c != '_') return false;
    return true;
}

bool make_out_dir(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) std::fprintf(stderr, "psx-translate: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return !ec;
}

}  // namespace

int main(int argc, char **argv) {
    std::string elf_path, rom_path, map_path, symbols_path;
    psx_translate::EmitOptions options;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if ((arg == "--bios" || arg == "--map" || arg == "--elf") && i + 1 < argc) {
            (arg == "--bios" ? rom_path : arg == "--map" ? map_path : symbols_path) = argv[++i];
        } else if ((arg == "--out" || arg == "--namespace" || arg == "--units") && i + 1 < argc) {
            std::string value = argv[++i];
            if (arg == "--out") options.out_dir = value;
            if (arg == "--namespace") options.name_space = value;
            if (arg == "--units") options.units = (uint32_t)std::strtoul(value.c_str(), nullptr, 10);
        } else if (!arg.empty() && arg[0] != '-' && elf_path.empty()) {
            elf_path = arg;
        } else {
            return usage();
        }
    }
    bool bios = !rom_path.empty();
    if (bios ? (map_path.empty() || !elf_path.empty()) : (elf_path.empty() || !map_path.empty() || !symbols_path.empty()))
        return usage();
    if (options.out_dir.empty() || options.units == 0 || options.units > 256) return usage();
    if (!options.name_space.empty() && !valid_identifier(options.name_space)) {
        std::fprintf(stderr, "psx-translate: namespace '%s' is not a C++ identifier\n", options.name_space.c_str());
        return 2;
    }
    std::string error;
    if (bios) {
        if (!make_out_dir(options.out_dir)) return 1;
        if (!psx_translate::psx_bios_translate(rom_path, map_path, symbols_path, options, error)) {
            std::fprintf(stderr, "psx-translate: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    auto elf = psx_guest_elf_load(elf_path, error);
    if (!elf) {
        std::fprintf(stderr, "psx-translate: %s: %s\n", elf_path.c_str(), error.c_str());
        return 1;
    }
    psx_translate::GuestProgram program;
    if (!psx_translate::psx_translate_analyse(*elf, program, error)) {
        std::fprintf(stderr, "psx-translate: %s: %s\n", elf_path.c_str(), error.c_str());
        return 1;
    }
    if (!make_out_dir(options.out_dir)) return 1;
    if (!psx_translate::psx_translate_emit(program, options, error)) {
        std::fprintf(stderr, "psx-translate: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
