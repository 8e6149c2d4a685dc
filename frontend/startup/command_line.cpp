/*
 * Turns the program's arguments into a CommandLine and a PsxNetplayConfig in one pass from left to
 * right. command_line_parse tries the path options first, then the other named options, then the
 * netplay group, and last takes a word without a leading dash as the BIOS path. Later options
 * overwrite earlier ones. The headless environment switch is applied by a separate call, which can
 * only turn headless mode on.
 */
#include "frontend/startup/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "netplay/session/psx_netplay_config.h"
#include "platform/env/psx_env.h"

namespace {

bool path_named_exists(const std::string &text) {
    std::error_code ec;
    const auto status = std::filesystem::status(text, ec);
    // The error_code overload reports failures instead of throwing. A failed query and a missing
    // file both count as absent, while a directory counts as present.
    return status.type() != std::filesystem::file_type::none && status.type() != std::filesystem::file_type::not_found;
}

bool is(const char *arg, const char *option) { return strcmp(arg, option) == 0; }

int renderer_from_word(const char *word) {
    if (is(word, "software")) return 0;
    if (is(word, "opengl")) return 1;
    if (is(word, "vulkan")) return 2;
    return -1;
}

// Options that take a path value; tested first, in this order.
enum class PathOption { bios, game, disc, memcard_dir, none };

PathOption path_option(const char *arg) {
    if (is(arg, "--bios")) return PathOption::bios;
    if (is(arg, "--game")) return PathOption::game;
    if (is(arg, "--disc")) return PathOption::disc;
    if (is(arg, "--memcard-dir")) return PathOption::memcard_dir;
    return PathOption::none;
}

// The value options of the netplay group; each also enables netplay.
bool net_option(const char *arg, const char *value, PsxNetplayConfig &net) {
    // atoi gives 0 for text that is not a number, so a mistyped value becomes 0 without a message.
    if (is(arg, "--net-slot"))
        net.local_slot = atoi(value);
    else if (is(arg, "--net-input-player"))
        net.input_player = atoi(value);
    else if (is(arg, "--net-bind"))
        psx_netplay_copy_address(net.bind, value);
    else if (is(arg, "--net-peer"))
        psx_netplay_copy_address(net.peer, value);
    else if (is(arg, "--net-delay"))
        net.delay = atoi(value);
    else if (is(arg, "--net-session-id"))
        net.session_id = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else
        return false;
    net.enabled = 1;
    return true;
}

void take_path(PathOption which, std::string value, CommandLine &cl) {
    switch (which) {
        case PathOption::bios:
            cl.bios_path = std::move(value);
            cl.bios_chosen = true;
            break;
        case PathOption::game: cl.game_path = std::move(value); break;
        case PathOption::disc: cl.disc_path = DiscPath(value); break;
        case PathOption::memcard_dir: cl.memcard_dir = std::move(value); break;
        case PathOption::none: break;
    }
}

void take_positional(const char *arg, CommandLine &cl) {
    // A BIOS given by --bios or by an earlier positional argument is kept; a later --bios still
    // replaces a positional one.
    if (!cl.bios_chosen) {
        cl.bios_path = arg;
        cl.bios_chosen = true;
        return;
    }
    fprintf(stderr, "psxtovrel: ignoring unexpected positional argument after BIOS selection: %s\n", arg);
}

}  // namespace

// Rejoins a path that was split at its spaces, keeping the longest joined text that exists. For
// --disc My Game.cue --headless it tries "My", then "My Game.cue", and leaves `index` on
// "Game.cue" if that exists. If nothing exists, the first word alone is the value. The caller must
// make sure that an argument follows `index`.
std::string command_line_path_value(int argc, const char *const *argv, int &index) {
    const int first = index + 1;
    std::string text;
    std::string found;
    int found_at = -1;
    for (int i = first; i < argc; i++) {
        if (i > first) text += ' ';
        text += argv[i];
        if (path_named_exists(text)) {
            found = text;
            found_at = i;
        }
        // Only the arguments after the first are tested for "--", so the first is taken as the
        // value even if it looks like an option.
        if (i + 1 < argc && strncmp(argv[i + 1], "--", 2) == 0) break;
    }
    if (found_at >= 0) {
        index = found_at;
        return found;
    }
    index = first;
    return argv[first];
}

void command_line_parse(int argc, const char *const *argv, CommandLine &cl, PsxNetplayConfig &net) {
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        const bool has_value = i + 1 < argc;
        // Passes `i` by reference, so the loop resumes after the last word the path used. A path
        // option with no value after it falls through and is ignored.
        if (has_value && path_option(arg) != PathOption::none) {
            take_path(path_option(arg), command_line_path_value(argc, argv, i), cl);
        } else if (has_value && is(arg, "--debug-port")) {
            i++;  // accepted; the debug server is not started by start-up
        } else if (has_value && is(arg, "--renderer")) {
            const int renderer = renderer_from_word(argv[++i]);
            // An unknown word is consumed but leaves any earlier override in place.
            if (renderer >= 0) cl.renderer_override = renderer;
        } else if (has_value && is(arg, "--window-title")) {
            cl.window_title = argv[++i];
        } else if (is(arg, "--launcher")) {
            cl.launcher_forced = true;
        } else if (is(arg, "--no-launcher")) {
            cl.launcher_suppressed = true;
        } else if (is(arg, "--headless")) {
            cl.headless = true;
            cl.launcher_suppressed = true;
        } else if (is(arg, "--netplay")) {
            net.enabled = 1;
        } else if (has_value && net_option(arg, argv[i + 1], net)) {
            i++;
        } else if (arg[0] != '-') {
            take_positional(arg, cl);
        }
        // Anything else beginning with "-" is ignored.
    }
}

void command_line_apply_headless_env(CommandLine &cl) {
    if (psx_env_flag(PsxEnv::PSX_HEADLESS)) {
        cl.headless = true;
        cl.launcher_suppressed = true;
    }
}
