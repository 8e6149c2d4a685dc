// psxtovrel as a player in a lobby sees it, for the rematch tests:
// - the first session counts as a match started from the lobby (unless
//   PSX_REMATCH_FROM_LOBBY=0: then its return request ends the run); after VBlank
//   PSX_REMATCH_LEAVE_VBLANK (default: PSX_REMATCH_VBLANK) the match ends with
//   a return to the lobby;
// - the launcher there chooses to skip the launcher from now on and volume 40,
//   and answers "play" (no netplay), so the machine boots again, or what
//   PSX_REMATCH_RESULT says (1 closed, 2 no window, 3 play and relaunch);
// - the rematch ends after VBlank PSX_REMATCH_VBLANK.
// At VBlank PSX_REMATCH_VBLANK each session writes its whole VRAM to
// "session<N>_vram.png" in the working folder (a window's run also its
// presented frame to "session<N>_shot.png") and prints the line
// "rematch: session N at VBlank V ram=H spu=H" with FNV-1a hashes of main RAM
// and sound RAM. The program's own folder is the working folder (settings.toml,
// bios.cfg and the BIOS are looked for and written there). Arguments are
// psxtovrel's.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "devices/spu/spu.h"
#include "frontend/boot/boot_session.h"
#include "frontend/frame/frame_count.h"
#include "frontend/frame/frame_services.h"
#include "frontend/launcher/launcher_pass.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/gl_presenter.h"
#include "frontend/present/present_shot.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/host_services.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup.h"
#include "gpu/opengl/gl_renderer.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/processor/gpu_png.h"
#include "launcher/platform/tovrel_launcher_window.h"
#include "runtime/bus/memory_storage.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace tr_demo {
void psx_translated_install();
}

namespace {

uint64_t s_end_vblank;
uint64_t s_leave_vblank;
void (*s_after_frame)();
int s_launcher_runs;
int s_rematch_result;

uint32_t fnv1a(const uint8_t *p, size_t n) {
    uint32_t h = 0x811C9DC5u;
    for (size_t i = 0; i < n; i++) h = (h ^ p[i]) * 16777619u;
    return h;
}

// The session's VRAM picture and its memory hashes.
void write_memories() {
    if (gr_backend() == 1) gl_renderer_sync_cpu();
    const std::string path = "session" + std::to_string(s_emu_session) + "_vram.png";
    std::string why;
    if (!gpu_png_write_vram(path.c_str(), &why))
        fprintf(stderr, "rematch: cannot write %s: %s\n", path.c_str(), why.c_str());
    printf("rematch: session %u at VBlank %llu ram=%08X spu=%08X\n", s_emu_session, (unsigned long long)s_end_vblank,
           fnv1a(ram, PSX_RAM_SIZE), fnv1a(spu_get_ram(), spu_get_ram_bytes()));
    fflush(stdout);
}

// After each frame body: the session's memories at the VBlank asked for; the
// match ends (back to the lobby) or the rematch does (the orderly end).
void after_frame() {
    s_after_frame();
    if (s_frame_count + 1 == s_end_vblank && !g_headless)  // the next present
        present_shot_request(("session" + std::to_string(s_emu_session) + "_shot.png").c_str());
    if (s_frame_count == s_end_vblank) write_memories();
    if (s_emu_session == 1 && s_frame_count == s_leave_vblank)
        psx_request_return_to_lobby();
    else if (s_emu_session > 1 && s_frame_count == s_end_vblank)
        psx_scheduler_escape(PSX_SCHED_END, 0, 0);
}

}  // namespace

// The launcher of this program (it replaces the real window at link time):
// the first run plays as it is; after a match the player picks to skip the
// launcher from now on and a volume (no netplay) and gives the scripted answer.
int tovrel_launcher_run_window(const char *, TovrelLauncherCSettings *blk, const TovrelLauncherCGameInfo *game,
                               const char *, const char *, char *out, size_t out_size) {
    const bool after_match = game && game->return_to_lobby;
    printf("rematch: launcher run %d (return to lobby %d)\n", ++s_launcher_runs, after_match ? 1 : 0);
    fflush(stdout);
    snprintf(out, out_size, "%s", "");
    if (!after_match) return 0;
    blk->skip_launcher = 1;
    blk->volume = 40;
    return s_rematch_result;
}

int main(int argc, char **argv) {
    tr_demo::psx_translated_install();
    const std::string self = (std::filesystem::current_path() / "psxtovrel").string();
    runtime_paths_set_module_path_source([self] { return self; });
    const char *end = std::getenv("PSX_REMATCH_VBLANK");
    s_end_vblank = end ? std::strtoull(end, nullptr, 10) : 0;
    const char *result = std::getenv("PSX_REMATCH_RESULT");
    s_rematch_result = result ? std::atoi(result) : 0;
    const char *leave = std::getenv("PSX_REMATCH_LEAVE_VBLANK");
    s_leave_vblank = leave ? std::strtoull(leave, nullptr, 10) : s_end_vblank;
    if (!s_end_vblank || s_leave_vblank < s_end_vblank) {
        fprintf(stderr, "rematch: PSX_REMATCH_VBLANK is not set, or after PSX_REMATCH_LEAVE_VBLANK\n");
        return 2;
    }
    psx_host_services_install();
    gl_presenter_install();
    startup_console();
    Startup startup;
    if (int code = startup_run(argc, argv, startup); code >= 0) return code;
    if (int code = launcher_first_pass(startup); code >= 0) return code;
    const char *from_lobby = std::getenv("PSX_REMATCH_FROM_LOBBY");
    g_netplay_from_lobby = !from_lobby || from_lobby[0] != '0';  // as a lobby launch leaves it
    s_after_frame = g_frame_services.selfcheck_flush_load;
    g_frame_services.selfcheck_flush_load = after_frame;
    BootSession boot;
    if (int code = boot_prepare(startup, boot); code >= 0) return code;
    return boot_run_sessions(startup, boot);
}
