// psx-translate <guest.elf> --out <folder> [--namespace <name>] [--units <n>]
// psx-translate --bios <rom.bin> --map <regions.map> [--elf <linked.elf>] --out <folder>
//               [--namespace <name>] [--units <n>]
//
// The second form is the BIOS mode (translate_bios.h describes the map).
// Translates a guest program linked by our guest toolchain into C++ that
// follows the generated-code contract. Errors name the guest address and end
// with exit status 1; bad usage ends with status 2.
#include <cctype>
#include <string>

#include "tools/psx_translate/translate_bios.h"
#include "tools/psx_translate/translate_emit.h"
#include "tools/psx_translate/translate_program.h"
#include "tools/tool_cli/tool_cli.h"
#include "tools/tool_cli/tool_output_dir.h"

namespace {

const CLI::Validator kIdentifier(
    [](std::string &s) -> std::string {
        bool ok = !s.empty() && !std::isdigit((unsigned char)s[0]);
        for (char c : s) ok = ok && (std::isalnum((unsigned char)c) || c == '_');
        return ok ? std::string() : "'" + s + "' is not a C++ identifier";
    },
    "IDENTIFIER");

int translate_program(const CLI::App &app, const std::string &elf_path, const psx_translate::EmitOptions &options) {
    std::string error;
    auto elf = psx_guest_elf_load(elf_path, error);  // its errors name the file
    if (!elf) return tool_cli_fail(app, error);
    psx_translate::GuestProgram program;
    if (!psx_translate::psx_translate_analyse(*elf, program, error)) return tool_cli_fail(app, elf_path + ": " + error);
    ToolOutputDir out;
    if (!out.create(options.out_dir, error) || !psx_translate::psx_translate_emit(program, options, error))
        return tool_cli_fail(app, error);
    out.keep();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app{"Translates a guest program (or, with --bios, a BIOS image) into C++ that follows the "
                 "generated-code contract.",
                 "psx-translate"};
    std::string elf_path, rom_path, map_path, symbols_path;
    psx_translate::EmitOptions options;
    CLI::Option *elf = app.add_option("guest.elf", elf_path, "The guest program, linked by our guest toolchain");
    CLI::Option *bios = app.add_option("--bios", rom_path, "BIOS mode: the 524,288-byte ROM image")->excludes(elf);
    app.add_option("--map", map_path, "BIOS mode: the regions map")->needs(bios);
    app.add_option("--elf", symbols_path, "BIOS mode: the ELF the ROM was packed from")->needs(bios);
    app.add_option("--out", options.out_dir, "The folder to write")->required();
    app.add_option("--namespace", options.name_space, "Put everything into this C++ namespace")->check(kIdentifier);
    app.add_option("--units", options.units, "Number of unit_N.cpp files")
        ->check(kToolUnsignedNumber)
        ->check(CLI::Range(1, 256))
        ->capture_default_str();

    if (int code = tool_cli_run(app, argc, argv); code >= 0) return code;
    if (rom_path.empty() && elf_path.empty())
        return tool_cli_report(tool_cli_usage_error(app, "give a guest.elf or --bios"));
    if (!rom_path.empty() && map_path.empty())
        return tool_cli_report(tool_cli_usage_error(app, "--bios needs --map"));
    if (rom_path.empty()) return translate_program(app, elf_path, options);

    ToolOutputDir out;
    std::string error;
    if (!out.create(options.out_dir, error) ||
        !psx_translate::psx_bios_translate(rom_path, map_path, symbols_path, options, error))
        return tool_cli_fail(app, error);
    out.keep();
    return 0;
}
