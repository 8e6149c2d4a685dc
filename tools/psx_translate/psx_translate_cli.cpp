/*
 * Runs the translator in one of three modes: a guest ELF, a BIOS ROM image or a captured overlay
 * window. Options are bound straight to the request and option structs, the parser enforces most
 * rules on which go together, and a few checks after it cover the rest before a mode is picked.
 * Program and BIOS modes call keep() on their output folder only once the translation has
 * succeeded, while overlay mode writes a single C file and lists the functions it translated and
 * the entries it skipped.
 */
#include "tools/psx_translate/psx_translate_cli.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/psx_file_read.h"
#include "tools/psx_translate/translate_bios.h"
#include "tools/psx_translate/translate_emit.h"
#include "tools/psx_translate/translate_overlay.h"
#include "tools/psx_translate/translate_program.h"
#include "tools/tool_cli/tool_cli.h"
#include "tools/tool_cli/tool_output_dir.h"

namespace {

const CLI::Validator kIdentifier(
    [](std::string &s) -> std::string {
        // The empty check comes first, so s[0] is a real character. The casts are needed because
        // isdigit and isalnum do not accept negative values, which a plain char can hold.
        bool ok = !s.empty() && !std::isdigit((unsigned char)s[0]);
        for (char c : s) ok = ok && (std::isalnum((unsigned char)c) || c == '_');
        // CLI11 reads an empty result as accepted and any other text as the error to show.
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
    // Reached only after the ELF has loaded and been analysed, so a bad program fails before an
    // output folder is made.
    if (!out.create(options.out_dir, error) || !psx_translate::psx_translate_emit(program, options, error))
        return tool_cli_fail(app, error);
    out.keep();
    return 0;
}

// "<address>:<length>", both numbers with an optional 0x.
bool parse_run(const std::string &text, std::pair<uint32_t, uint32_t> &run) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    try {
        size_t used = 0;
        const std::string a = text.substr(0, colon), n = text.substr(colon + 1);
        // Base 0 lets the prefix choose the number base, and used must reach the end, so trailing
        // text is refused: 0x80010000:0x200 gives address 0x80010000 and length 512.
        const unsigned long address = std::stoul(a, &used, 0);
        // stoul would skip leading spaces and take a sign, so the length must begin with a digit.
        // An empty length is refused too, as n[0] is then the terminating null. The upper limit
        // matters where unsigned long has 64 bits.
        if (used != a.size() || address > 0xFFFFFFFFul || !std::isdigit((unsigned char)n[0])) return false;
        const unsigned long length = std::stoul(n, &used, 0);
        if (used != n.size() || length > 0xFFFFFFFFul) return false;
        run = {uint32_t(address), uint32_t(length)};
        return true;
    } catch (const std::exception &) {
        // stoul throws when there is no number or it does not fit; both are simply a bad run to
        // the caller.
        return false;
    }
}

int translate_overlay(const CLI::App &app, const std::string &window, psx_translate::OverlayRequest &request,
                      const std::vector<std::string> &runs, const std::string &out_path) {
    // The runs are parsed before the window is read, so a malformed --code is reported as a usage
    // error whatever state the file is in.
    for (const std::string &text : runs) {
        std::pair<uint32_t, uint32_t> run;
        if (!parse_run(text, run))
            return tool_cli_report(tool_cli_usage_error(app, "--code '" + text + "' is not <address>:<length>"));
        request.code.push_back(run);
    }
    std::string error, bytes;
    if (!psx_file_read_whole(window, 0x200000, bytes, &error)) return tool_cli_fail(app, error);
    request.bytes.assign(bytes.begin(), bytes.end());
    psx_translate::OverlayTranslation shard;
    if (!psx_translate::psx_translate_overlay(request, shard, error)) return tool_cli_fail(app, window + ": " + error);
    if (!psx_translate::psx_translate_write_file(out_path, shard.c_source, error)) return tool_cli_fail(app, error);
    // Printed only after the C file has been written, so a failed run lists nothing.
    for (const psx_translate::OverlayFunction &f : shard.functions)
        std::printf("function 0x%08X 0x%08X\n", f.entry, f.end);
    for (const psx_translate::OverlaySkipped &s : shard.skipped)
        std::printf("skipped 0x%08X %s\n", s.entry, s.why.c_str());
    return 0;
}

}  // namespace

int psx_translate_cli(int argc, char **argv) {
    CLI::App app{
        "Translates a guest program (or, with --bios, a BIOS image) into C++ that follows the "
        "generated-code contract.",
        "psx-translate"};
    // The options keep references to these variables, which must therefore live until the parse is
    // over.
    std::string elf_path, rom_path, map_path, symbols_path;
    psx_translate::EmitOptions options;
    CLI::Option *elf = app.add_option("guest.elf", elf_path, "The guest program, linked by our guest toolchain");
    CLI::Option *bios = app.add_option("--bios", rom_path, "BIOS mode: the 524,288-byte ROM image")->excludes(elf);
    std::string window_path;
    std::vector<std::string> runs;
    uint64_t pair_id = 0;
    psx_translate::OverlayRequest overlay;
    CLI::Option *window = app.add_option("--overlay", window_path, "Overlay mode: the captured RAM window's bytes")
                              ->excludes(elf)
                              ->excludes(bios);
    // needs() refuses this option without --overlay but not the reverse, so its presence is
    // checked by hand after the parse.
    app.add_option("--load-address", overlay.load_address, "Overlay mode: the window's guest address")
        ->check(kToolUnsignedNumber)
        ->needs(window);
    app.add_option("--entry", overlay.entries, "Overlay mode: an address where a call entered the code")
        ->check(kToolUnsignedNumber)
        ->needs(window);
    app.add_option("--code", runs, "Overlay mode: <address>:<length> of a run of executed code")->needs(window);
    CLI::Option *pair = app.add_option("--pair-id", pair_id, "Overlay mode: the shard's pair id (overlay_pair_id)")
                            ->check(kToolUnsignedNumber)
                            ->needs(window);
    app.add_option("--map", map_path, "BIOS mode: the regions map")->needs(bios);
    app.add_option("--elf", symbols_path, "BIOS mode: the ELF the ROM was packed from")->needs(bios);
    app.add_option("--out", options.out_dir, "The folder to write (overlay mode: the C file)")->required();
    app.add_option("--namespace", options.name_space, "Put everything into this C++ namespace")->check(kIdentifier);
    app.add_option("--units", options.units, "Number of unit_N.cpp files")
        ->check(kToolUnsignedNumber)
        ->check(CLI::Range(1, 256))
        ->capture_default_str();

    if (int code = tool_cli_run(app, argc, argv); code >= 0) return code;
    if (!window_path.empty()) {
        if (app.count("--load-address") == 0)
            return tool_cli_report(tool_cli_usage_error(app, "--overlay needs --load-address"));
        // Set only when the option was given, so that a pair id of 0 can be told from none at all.
        if (pair->count()) overlay.pair_id = pair_id;
        // In this mode --out names the C file itself, so no output folder is created.
        return translate_overlay(app, window_path, overlay, runs, options.out_dir);
    }
    if (rom_path.empty() && elf_path.empty())
        return tool_cli_report(tool_cli_usage_error(app, "give a guest.elf, --bios or --overlay"));
    if (!rom_path.empty() && map_path.empty()) return tool_cli_report(tool_cli_usage_error(app, "--bios needs --map"));
    // Overlay mode has already returned and one of the two paths is set, so an empty rom_path
    // leaves the guest ELF.
    if (rom_path.empty()) return translate_program(app, elf_path, options);

    ToolOutputDir out;
    std::string error;
    // symbols_path is still empty here when --elf was not given, since BIOS mode insists only on
    // --map.
    if (!out.create(options.out_dir, error) ||
        !psx_translate::psx_bios_translate(rom_path, map_path, symbols_path, options, error))
        return tool_cli_fail(app, error);
    out.keep();
    return 0;
}
