#pragma once
// Test-only switches of a boot, read at every pass, so that tests can look at
// what a headless run (which never presents) drew:
//   PSX_TEST_STOP_VBLANK=N    the guest run ends after its N-th VBlank, counted
//                             from the BIOS reset; the process then ends as
//                             after an orderly end of the guest (exit code 0);
//   PSX_TEST_VRAM_PNG=PATH    at that VBlank the whole 1024x512 VRAM is written
//                             to PATH as a PNG picture;
//   PSX_TEST_DISPLAY_PNG=PATH and the displayed picture.
// A picture that cannot be written is reported on stderr and makes the exit code 1.
using BootVblankFn = void (*)();

// The VBlank callback to register: `body` itself while PSX_TEST_STOP_VBLANK
// is unset, else a wrapper that runs `body` and then counts.
BootVblankFn boot_test_vblank_callback(BootVblankFn body);

// True once a picture asked for could not be written.
bool boot_test_picture_failed();
