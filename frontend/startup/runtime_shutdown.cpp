/*
 * Stops the front end's services through a replaceable table of function pointers.
 * shutdown_runtime walks the table in a fixed order, one call finishing before the next begins;
 * shutdown_services lets a caller change entries, and shutdown_services_reset restores the
 * defaults.
 */
#include "frontend/startup/runtime_shutdown.h"

#include "devices/audio/audio_output.h"
#include "devices/pads/pad_devices.h"
#include "devices/sio/memcard.h"
#include "diagnostics/server/debug_server.h"
#include "frontend/frame/frame_services.h"
#include "overlay/autocompile/autocompile.h"
#include "overlay/capture/overlay_capture.h"
#include "state/rewind/psx_rewind.h"

namespace {

ShutdownServices defaults() {
    ShutdownServices s{};
    // The lambda looks up np_shutdown when it is called, so a function installed after this table
    // was built is the one that runs.
    s.netplay_shutdown = [] { g_frame_services.np_shutdown(); };
    s.rewind_shutdown = psx_rewind_shutdown;
    s.memcard_flush_all = [] { memcard_flush_all(); };
    s.autocompile_shutdown = autocompile_shutdown;
    s.overlay_autocapture_shutdown = overlay_autocapture_shutdown;
    s.overlay_capture_wait_pending = overlay_capture_wait_pending;
    s.overlay_capture_write_json = overlay_capture_write_json;
    s.audio_close = psx_audio_output_close;
    s.gamepads_close = close_player_gamepads;
    s.debug_server_shutdown = debug_server_shutdown;
    return s;
}

ShutdownServices s_services = defaults();

void call(void (*fn)()) {
    if (fn) fn();
}

}  // namespace

ShutdownServices &shutdown_services() { return s_services; }
void shutdown_services_reset() { s_services = defaults(); }

void shutdown_runtime() {
    const ShutdownServices &s = s_services;
    // Netplay first: the peer hears of the end before anything else stops.
    call(s.netplay_shutdown);
    call(s.rewind_shutdown);
    // The cards before the overlay work, so a slow capture write cannot hold back saves.
    call(s.memcard_flush_all);
    call(s.autocompile_shutdown);
    call(s.overlay_autocapture_shutdown);
    // Pending captures are waited for before the JSON write on the next line, so these two must
    // not be swapped.
    call(s.overlay_capture_wait_pending);
    call(s.overlay_capture_write_json);
    call(s.audio_close);
    call(s.gamepads_close);
    // Last, so the debug server is not stopped until the other services have returned.
    call(s.debug_server_shutdown);
}
