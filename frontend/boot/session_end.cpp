/*
 * Ends a session in one of two ways. session_end writes the exit trace and the diagnostics, then
 * closes the runtime, the window and SDL for the end of the process. session_lobby_teardown closes
 * the match but leaves SDL initialised, resets the netplay state and returns the lobby to its
 * waiting room. session_returns_to_lobby answers whether a return was requested and the match came
 * from a lobby.
 */
#include "frontend/boot/session_end.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "devices/audio/audio_output.h"
#include "devices/pads/pad_devices.h"
#include "devices/sio/memcard.h"
#include "diagnostics/debug_hooks.h"
#include "frontend/boot/host_bringup.h"
#include "frontend/boot/session_bios.h"
#include "frontend/frame/frame_services.h"
#include "frontend/lan_lobby/lan_lobby_pump.h"
#include "frontend/launcher/launcher_netplay.h"
#include "frontend/netplay/netplay_barrier.h"
#include "frontend/present/present_cadence.h"
#include "frontend/present/renderer_select.h"
#include "frontend/startup/exit_trace.h"
#include "frontend/startup/runtime_shutdown.h"
#include "gpu/opengl/gl_renderer.h"
#include "netplay/lobby/psx_lobby_client.h"
#include "platform/env/psx_env.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram_run_state.h"
#include "runtime/dirty_ram/precise_slice.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/rewind/psx_rewind.h"

namespace {

bool exit_halt_requested() { return psx_env_flag(PsxEnv::PSX_EXIT_HALT) != 0; }

// The lobby goes back to its waiting room, the match's signals and launch gone.
void lobby_after_match() {
    psx_lobby_set_ready(0);
    psx_lobby_clear_launch_pending();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(0);
}

void close_window_and_sdl() {
    // The OpenGL renderer goes first, while the window its context was made for still exists.
    if (g_gl_active) gl_renderer_shutdown();
    host_teardown();
    SDL_Quit();
}

}  // namespace

bool session_returns_to_lobby() { return psx_return_to_lobby_requested() && g_netplay_from_lobby; }

int session_end(const CPUState &cpu) {
    write_exit_trace(kExitTraceFile, cpu);  // not openable: the run ends without it
    // After the trace but before any teardown, so the halted machine can still be inspected with
    // its state in place.
    if (exit_halt_requested())
        psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \u2014 inspect live)");
    printf("psxtovrel runtime: execution completed, PC=0x%08X\n", cpu.pc);
    printf(
        "psxtovrel runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu "
        "exit_pc=0x%08X reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u\n",
        static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
        g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
    fflush(stdout);
    shutdown_runtime();
    close_window_and_sdl();
    return 0;
}

void session_lobby_teardown() {
    if (g_netplay_vsync_forced_off) {
        // Cleared before apply_present_cadence, so the cadence is worked out without the match's
        // forced vsync-off.
        g_netplay_vsync_forced_off = 0;
        apply_present_cadence();
    }
    // The hook may be null, in which case there is nothing to stop.
    if (g_frame_services.np_shutdown) g_frame_services.np_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    // The audio thread stops with the stream, before its ring is freed.
    psx_audio_output_close();
    close_player_gamepads();
    if (g_gl_active) gl_renderer_shutdown();
    host_teardown();
    // present_scale and start_gl_presenter read these flags. Left set, they would hold the next
    // session to native scale.
    s_netplay_sw_gpu_locked = 0;
    s_netplay_gl_present = 0;
    s_netplay_sim_native_scale = 0;
    gl_renderer_set_cpu_auth_dual(0);
    lobby_after_match();
    psx_clear_return_to_lobby();
    // An empty token keeps the next launch from inheriting this match's BIOS when it brings none
    // of its own.
    g_lnch_session_bios[0] = '\0';
    g_lnch_pending_direct_launch = TovrelLauncherCNetplayLaunch{};  // the next start builds its own
    lobby_after_match();                                            // again, for what the lobby pump took in meanwhile
    psx_lobby_resume_waiting_room_rtt();
    qe_np_lan_return_to_lobby();
}
