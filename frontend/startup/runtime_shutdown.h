#pragma once
// The one orderly teardown every exit path of the front end runs before the
// process ends: window close, the end of a match, the modal loops' Quit and
// start-up's own exit. It does not end the process. Emulation thread only.

// The services it stops, in this order. The layers that are not part of this
// build leave their entries null; null entries are skipped.
struct ShutdownServices {
    void (*netplay_shutdown)();
    void (*rewind_shutdown)();
    void (*memcard_flush_all)();
    void (*autocompile_shutdown)();
    void (*overlay_autocapture_shutdown)();
    void (*overlay_capture_wait_pending)();
    void (*overlay_capture_write_json)();
    void (*audio_close)();     // clears, closes and forgets the device and frees the resampling ring
    void (*gamepads_close)();  // every player's controller, rumble stopped first
    void (*debug_server_shutdown)();
};

// The table in force; its defaults end the netplay session (through the frame
// services), stop rewind, flush the memory cards, stop the overlay compiler
// and capture, close the audio device and the game controllers, and end the
// debug server's thread (nothing when it never started).
ShutdownServices &shutdown_services();
void shutdown_services_reset();

void shutdown_runtime();
