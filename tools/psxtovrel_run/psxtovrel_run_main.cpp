// psxtovrel-run <exe> [--cd IMAGE] | --disc IMAGE [--bios ROM] [--vblanks N] [--out DIR] [--png-frames LIST]
//               [--pads FILE] [--cards DIR] [--game FILE --overlay-cache DIR] [--compare-idle-skip]
//               [--debug-port N [--debug-hold VBLANK]]
// Runs a guest program headless, or boots a disc image (cue, bin, iso or chd)
// through the BIOS, as fast as it goes, and writes the pictures
// it showed and the sound it made (audio.wav). --compare-idle-skip runs it once
// more with the idle-loop skip on and shows that speed beside the default one.
// --help prints the usage (exit 0); a usage error prints one line on stderr
// (exit 2). Bad input, or a run that did not do what was asked (a picture it
// could not write or never reached): one line on stderr, exit code 1. A run stopped by
// SIGINT/SIGTERM still writes its sound and figures, then exits 128 + signal.
// On a terminal, stderr shows the VBlank reached and the speed while it runs.
// --debug-port N starts the debug server on 127.0.0.1:N for the run, so a
// debugger can drive the machine (its "quit" ends the run as its last VBlank
// would: the sound, the figures and the last picture are written, exit code 0).
// --debug-hold VBLANK makes the run wait at that VBlank, once it says so, until
// the debugger's next request is served, so a debugger acts at a known VBlank
// of a run that is otherwise as fast as it goes.
// --cd puts a disc into the loaded program's drive; --cards binds the memory
// cards to card1.mcd and card2.mcd in a folder (missing ones are created
// formatted; the card writes the program makes reach the files at once).
// --game with --overlay-cache runs guest code loaded into RAM natively from the
// game's compiled shards in that cache, and lets its compile command add more
// (not with --compare-idle-skip); as in psxtovrel the game starts at its entry
// point and its translation tables apply.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "devices/sio/memcard.h"
#include "devices/sio/sio.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "diagnostics/freeze/freeze_heartbeat.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/server/debug_server.h"
#include "frontend/frame/frame_count.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/host_services.h"
#include "gpu/processor/gpu_png.h"
#include "platform/psx_atomic_file.h"
#include "runtime/bios_hle/guest_tty.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "tools/psxtovrel_run/guest_runner.h"
#include "tools/psxtovrel_run/pad_script.h"
#include "tools/psxtovrel_run/run_overlays.h"
#include "tools/psxtovrel_run/run_progress.h"
#include "tools/psxtovrel_run/run_report.h"
#include "tools/tool_cli/tool_cli.h"

namespace {

struct Options {
    std::string exe;
    std::string disc;           // boot this image instead of loading an EXE
    std::string cd;             // the disc in a loaded EXE's drive
    std::string cards;          // memory-card folder
    std::string game;           // game.toml of the overlay shards
    std::string overlay_cache;  // their cache folder
    std::string bios;           // the BIOS image: a disc boot's (default the bundled one), or an EXE's kernel
    uint64_t vblanks = 600;
    std::string out = ".";
    std::set<uint64_t> png_frames;  // empty: the last
    bool png_default = false;       // no list given: the last VBlank's picture
    std::string pads;
    bool compare_idle_skip = false;
    int debug_port = 0;       // 0: no debug server
    uint64_t debug_hold = 0;  // 0: no wait for the debugger
};

[[noreturn]] void fail(const std::string &message) { std::exit(tool_cli_fail("psxtovrel-run", message)); }

// The VBlank numbers of a --png-frames list ("5,10"); false on a bad entry.
bool parse_frame_list(const std::string &list, std::set<uint64_t> &out, std::string &bad) {
    for (size_t pos = 0; pos <= list.size();) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos) comma = list.size();
        std::string item = list.substr(pos, comma - pos);
        uint64_t v = 0;
        if (!kToolUnsignedNumber(item).empty() || !CLI::detail::lexical_cast(item, v)) {
            bad = item;
            return false;
        }
        out.insert(v);
        pos = comma + 1;
    }
    return true;
}

// Reads the command line; --help and usage errors end the process here.
Options parse(int argc, char **argv) {
    Options o;
    std::string frames;
    CLI::App app{
        "Runs a guest program headless, or boots a disc image through the BIOS, and writes the "
        "pictures it showed and the sound it made (audio.wav).",
        "psxtovrel-run"};
    CLI::Option *exe = app.add_option("exe", o.exe, "The PS-X EXE to run");
    CLI::Option *disc =
        app.add_option("--disc", o.disc, "Boot this disc image (cue, bin, iso or chd) instead")->excludes(exe);
    app.add_option("--cd", o.cd, "Put this disc image into the loaded program's drive")->excludes(disc);
    app.add_option("--bios", o.bios, "The BIOS image (a disc boot's default: the bundled one)");
    app.add_option("--vblanks", o.vblanks, "VBlanks to run")->check(kToolUnsignedNumber)->capture_default_str();
    app.add_option("--out", o.out, "Folder for the pictures and the sound")->capture_default_str();
    app.add_option("--png-frames", frames, "VBlanks whose pictures to write (default: the last)")->type_name("LIST");
    app.add_option("--pads", o.pads, "Pad script: lines of \"<vblank> <buttons>\"");
    app.add_option("--cards", o.cards,
                   "Folder of the memory-card files card1.mcd and card2.mcd (created when missing)");
    CLI::Option *game =
        app.add_option("--game", o.game, "The game's settings (game.toml) for its compiled overlay shards");
    CLI::Option *cache = app.add_option("--overlay-cache", o.overlay_cache,
                                        "Run guest code natively from the game's shards in this cache folder")
                             ->needs(game);
    game->needs("--overlay-cache");
    // The second run reloads the machine, which the loader's page watches do not survive.
    app.add_flag("--compare-idle-skip", o.compare_idle_skip,
                 "Run once more with the idle-loop skip on and show both speeds")
        ->excludes(cache);
    CLI::Option *port =
        app.add_option("--debug-port", o.debug_port, "Serve the debug server on 127.0.0.1 at this port during the run")
            ->check(CLI::Range(1, 65535));
    app.add_option("--debug-hold", o.debug_hold,
                   "Wait at this VBlank until the debugger's next request is served (a ping is none)")
        ->check(kToolUnsignedNumber)
        ->type_name("VBLANK")
        ->needs(port);
    auto usage_error = [&](const std::string &why) { std::exit(tool_cli_report(tool_cli_usage_error(app, why))); };

    if (int code = tool_cli_run(app, argc, argv); code >= 0) std::exit(code);
    if (o.exe.empty() && o.disc.empty()) usage_error("give a program or --disc");
    if (!o.vblanks) usage_error("--vblanks must be at least 1");
    std::string bad;
    if (!frames.empty() && !parse_frame_list(frames, o.png_frames, bad))
        usage_error("--png-frames: '" + bad + "' is not a VBlank number");
    if (!o.png_frames.empty() && *o.png_frames.rbegin() > o.vblanks)
        usage_error("--png-frames " + std::to_string(*o.png_frames.rbegin()) + " lies past the run's last VBlank (" +
                    std::to_string(o.vblanks) + ")");
    if (o.png_frames.count(0)) usage_error("--png-frames counts VBlanks from 1");
    if (o.debug_hold > o.vblanks)
        usage_error("--debug-hold " + std::to_string(o.debug_hold) + " lies past the run's last VBlank (" +
                    std::to_string(o.vblanks) + ")");
    return o;
}

void prepare_out_dir(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || access(dir.c_str(), W_OK) != 0) fail("cannot write to folder " + dir);
}

std::string frame_path(const std::string &dir, uint64_t vblank) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%06llu.png", (unsigned long long)vblank);
    return (std::filesystem::path(dir) / name).string();
}

PadScript s_pads;

// Set from the VBlank hook; reported after the run (the hook must not exit).
std::string s_png_error;
int s_pngs_written;
bool s_write_pictures = true;  // off for the idle-skip comparison run
bool s_quit = false;           // the debugger's "quit" asked to end the run

void write_picture(const std::string &dir, uint64_t vblank) {
    const std::string path = frame_path(dir, vblank);
    std::string why;
    if (gpu_png_write_display(path.c_str(), &why)) {
        std::printf("picture: %s\n", path.c_str());
        std::fflush(stdout);  // a watcher sees each picture as it is written
        s_pngs_written++;
    } else if (s_png_error.empty()) {
        s_png_error = psx_write_failure(path, why) + " (an existing file is kept)";
    }
}

// Waits at `vblank` until the debugger's next request is served, and says so
// first (a debugger that reads the output asks then); a stop request ends the
// wait too. The heartbeat sees a pause on purpose, not a freeze.
void hold_for_debugger(uint64_t vblank) {
    freeze_heartbeat_set_paused(true);
    const uint64_t served = debug_server_requests_served();
    std::printf("waiting at VBlank %llu for the debugger's next request\n", (unsigned long long)vblank);
    std::fflush(stdout);
    while (debug_server_requests_served() == served && !psx_stop_requested()) {
        debug_server_poll();
        usleep(1000);
    }
    freeze_heartbeat_set_paused(false);
}

// The pictures asked for that the run never reached, as "5, 700".
std::string frames_not_reached(const std::set<uint64_t> &frames, uint64_t last) {
    std::string list;
    for (uint64_t v : frames)
        if (v > last) list += (list.empty() ? "" : ", ") + std::to_string(v);
    return list;
}

// The folder holding `rel`: this program's own or one of the three above it
// (the build tree puts the program in a subfolder); empty when none does.
std::filesystem::path folder_beside_program(const std::filesystem::path &rel) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    for (int up = 0; up < 4 && !dir.empty(); ++up, dir = dir.parent_path()) {
        if (std::filesystem::exists(dir / rel, ec)) return dir;
        if (dir == dir.parent_path()) break;
    }
    return {};
}

// The bundled BIOS: bios/openbios.bin in this program's folder or one above it.
std::string bundled_bios() {
    const std::filesystem::path rom = std::filesystem::path("bios") / "openbios.bin";
    const std::filesystem::path dir = folder_beside_program(rom);
    std::error_code ec;
    if (!dir.empty() && std::filesystem::is_regular_file(dir / rom, ec)) return (dir / rom).string();
    fail("no BIOS for the disc boot: bios/openbios.bin is not beside this program (give --bios ROM)");
}

// Loads the program or boots the disc, as the options say; a failure ends the tool.
void load(const Options &o) {
    std::string error;
    if (!o.disc.empty()) {
        if (!o.bios.empty() && !std::filesystem::is_regular_file(o.bios)) fail("cannot read the BIOS image " + o.bios);
        if (!guest_runner_boot_disc(o.disc, o.bios.empty() ? bundled_bios() : o.bios, error))
            fail(tool_cli_about(o.disc, error));
        return;
    }
    if (!o.bios.empty()) {
        if (!std::filesystem::is_regular_file(o.bios)) fail("cannot read the BIOS image " + o.bios);
        guest_harness_use_bios(o.bios);
    }
    if (!guest_runner_load(o.exe, error)) fail(tool_cli_about(o.exe, error));
    if (!o.cd.empty() && !guest_harness_insert_disc(o.cd, error)) fail(tool_cli_about(o.cd, error));
}

// Binds the memory cards to the folder's files (made formatted when missing);
// the cards stay in through the next loads' power-on.
void bind_cards(const std::string &dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) fail("cannot make the memory-card folder " + dir + ": " + ec.message());
    memcard_init(dir.c_str());
}

// The same program again with the idle-loop skip on; the machine is reloaded.
IdleSkipFigures run_with_idle_skip(const Options &o, const GuestVblankHook &hook) {
    load(o);
    sio_set_pad_state(pad_script_word_after(s_pads, 0));
    const int saved = g_idle_skip_enabled;
    const uint64_t skips0 = g_idle_skip_count, skipped0 = g_idle_skip_cycles;
    g_idle_skip_enabled = 1;
    s_write_pictures = false;
    psx_guest_tty_set_echo(0);  // the first run said it all
    IdleSkipFigures r;
    r.run = guest_runner_run(o.vblanks, hook);
    g_idle_skip_enabled = saved;
    r.skips = g_idle_skip_count - skips0;
    r.cycles_skipped = g_idle_skip_cycles - skipped0;
    return r;
}

}  // namespace

int main(int argc, char **argv) {
    // First, so the run report is written at every end of the process.
    psx_crash_trace_install_handlers();
    psx_host_services_install();
    Options o = parse(argc, argv);
    psx_guest_tty_set_echo(1);  // the guest's TTY lines on stderr, "tty: ..."
    std::string error;
    if (!o.pads.empty() && !pad_script_load(o.pads, s_pads, error)) fail(error);
    // The program is read before the folder is made: a failed load creates nothing.
    load(o);
    if (!o.cards.empty()) bind_cards(o.cards);
    if (!o.overlay_cache.empty() &&
        !run_overlays_start(o.game, std::filesystem::absolute(o.overlay_cache).string(), argv[0],
                            folder_beside_program("overlay_toolchain").string(), error))
        fail(tool_cli_about(o.game, error));
    prepare_out_dir(o.out);
    sio_set_pad_state(pad_script_word_after(s_pads, 0));
    if (o.png_frames.empty()) {
        o.png_frames.insert(o.vblanks);
        o.png_default = true;
    }

    // Runs inside the guest's VBlank, before the runner's escape: its frame is never abandoned.
    static const Options *opts = &o;
    GuestVblankHook hook = [](uint64_t vblank) {
        s_frame_count++;  // this tool is the front end: one host frame per guest VBlank
        if (psx_stop_requested() || s_quit) guest_harness_stop();
        run_progress_vblank(vblank);
        run_overlays_frame();
        sio_set_pad_state(pad_script_word_after(s_pads, vblank));
        if (s_write_pictures && opts->png_frames.count(vblank)) write_picture(opts->out, vblank);
        if (s_write_pictures && vblank == opts->debug_hold) hold_for_debugger(vblank);  // not in the comparison run
    };
    debug_server_set_cpu(&guest_harness_cpu());
    // This tool never presents a picture: the commands that need a window refuse.
    g_headless = 1;
    if (o.debug_port) {
        debug_server_set_quit_handler([] { s_quit = true; });  // the next VBlank ends the run
        debug_server_init(o.debug_port);
        int32_t listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        if (!listening) fail("cannot serve the debug server on 127.0.0.1:" + std::to_string(o.debug_port));
    }
    freeze_heartbeat_start("psx-runtime");
    run_progress_begin(stderr, o.vblanks);
    GuestRunFigures f = guest_runner_run(o.vblanks, hook);
    run_progress_end();
    debug_server_shutdown();
    run_overlays_stop();
    const int stop_signal = psx_stop_requested();
    if (stop_signal)
        std::printf("stopped by %s after VBlank %llu of %llu\n",
                    stop_signal == SIGINT    ? "SIGINT"
                    : stop_signal == SIGTERM ? "SIGTERM"
                                             : "SIGHUP",
                    (unsigned long long)f.vblanks, (unsigned long long)o.vblanks);
    if (f.program_ended) {
        std::printf("program ended after VBlank %llu with exit code %u\n", (unsigned long long)f.vblanks,
                    guest_harness_exit_code());
        // The last picture asked for is what the program showed when it ended.
        if (o.png_default) write_picture(o.out, f.vblanks);
    } else if (s_quit) {
        std::printf("quit by the debugger after VBlank %llu of %llu\n", (unsigned long long)f.vblanks,
                    (unsigned long long)o.vblanks);
        if (o.png_default) write_picture(o.out, f.vblanks);
    }
    // The sound and figures are written even when a picture failed or the run was stopped.
    const std::string wav = (std::filesystem::path(o.out) / "audio.wav").string();
    const int64_t kept = guest_runner_write_audio(wav, error);
    if (kept < 0) fail(psx_write_failure(wav, error));
    if ((uint64_t)kept < guest_runner_audio_frames())
        std::printf("sound: %s (the last %.0f s; older sound is no longer held)\n", wav.c_str(), kept / 44100.0);
    else
        std::printf("sound: %s\n", wav.c_str());
    std::printf("switches: idle skip %s\n", g_idle_skip_enabled > 0 ? "on (PSX_IDLE_SKIP)" : "off");
    if (!o.pads.empty()) std::printf("pads: %s (%zu changes)\n", o.pads.c_str(), s_pads.presses.size());
    run_overlays_report(stdout);
    if (o.compare_idle_skip && !stop_signal && !s_quit) {
        std::fflush(stdout);
        run_report_print_idle_skip(stdout, run_with_idle_skip(o, hook));
    }
    run_report_print(stdout, f);
    std::fflush(stdout);
    if (!s_png_error.empty()) fail(s_png_error);
    if (stop_signal) return 128 + stop_signal;
    const std::string missing = o.png_default || s_quit ? "" : frames_not_reached(o.png_frames, f.vblanks);
    if (!missing.empty())
        fail("no picture for VBlank " + missing + ": the program ended after VBlank " + std::to_string(f.vblanks));
    return 0;
}
