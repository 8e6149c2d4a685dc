#pragma once
// The VBlank callback a boot registers: the frame body, then the stop request
// (SIGINT, SIGTERM, SIGHUP), which ends the guest run so that the process ends
// normally. Also the test-only switches, read at every pass, with which tests
// look at what a headless run (which never presents) drew:
//   PSX_TEST_STOP_VBLANK=N    the guest run ends after its N-th VBlank, counted
//                             from the BIOS reset, with the line "psxtovrel:
//                             test stop after VBlank N at guest cycle C"; the
//                             process then ends as after an orderly end of
//                             the guest (exit code 0);
//   PSX_TEST_VRAM_PNG=PATH    at that VBlank the whole 1024x512 VRAM is written
//                             to PATH as a PNG picture;
//   PSX_TEST_DISPLAY_PNG=PATH and the displayed picture (both read back from
//                             a hardware renderer first, so a window's run
//                             writes what the guest drew);
//   PSX_TEST_PRESENT_SHOT=PATH a window's run (an offscreen video driver will
//                             do) also takes a present shot of that VBlank's
//                             presented frame to PATH.
// A picture that cannot be written, a present shot that was not taken, or a
// guest that ends before VBlank N, is reported on stderr and makes the exit
// code 1. The switches that save, load and print digests at given VBlanks are
// in frontend/boot_test_requests.h.
using BootVblankFn = void (*)();

// Arms the callback around `body` for the coming pass.
BootVblankFn boot_vblank_callback(BootVblankFn body);

// After the guest run: false (with its line on stderr) when a test switch
// asked for something the run did not do.
bool boot_vblank_test_ok();
