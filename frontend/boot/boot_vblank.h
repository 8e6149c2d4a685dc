#pragma once
// The VBlank callback a boot registers: the frame body, then the stop request
// (SIGINT, SIGTERM, SIGHUP), which ends the guest run so that the process ends
// normally. Also the run switches, read at every pass, with which scripts and
// benchmarks run the game for a fixed time:
//   PSX_STOP_VBLANK=N    the guest run ends after its N-th VBlank, counted from
//                        the BIOS reset, with the line "psxtovrel: stop after
//                        VBlank N at guest cycle C"; the process then ends as
//                        after an orderly end of the guest (exit code 0);
//   PSX_PRESENT_SHOT=PATH a window's run (an offscreen video driver will do)
//                        also takes a present shot of that VBlank's presented
//                        frame to PATH;
//   PSX_AUDIO_WAV=PATH   at that VBlank the sound the SPU made so far is
//                        written to PATH as a WAV file.
// A file that cannot be written, a present shot that was not taken, or a
// guest that ends before VBlank N, is reported on stderr and makes the exit
// code 1.
#include <cstdint>

using BootVblankFn = void (*)();

// What a test build of the program adds to each pass (the shipped program
// has none): `arm` when the pass arms the callback, `before_frame` at each
// VBlank (1 for the first) before the frame body, and `at_stop` at the stop
// VBlank, after the frame body (false when something it was asked for failed).
struct BootVblankProbe {
    void (*arm)();
    void (*before_frame)(uint64_t vblank);
    bool (*at_stop)();
};
// The callbacks armed after this ask `probe`; the shipped program's ask none.
void boot_vblank_set_probe(const BootVblankProbe *probe);

// Arms the callback around `body` for the coming pass.
BootVblankFn boot_vblank_callback(BootVblankFn body);

// After the guest run: false (with its line on stderr) when a run switch
// asked for something the run did not do.
bool boot_vblank_run_ok();
