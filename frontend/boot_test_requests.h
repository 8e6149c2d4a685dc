#pragma once
// Test-only switches with which tests follow a machine through saves and
// loads, read once per pass by the boot's VBlank callback (frontend/boot_vblank.h):
//   PSX_TEST_VBLANK_DIGESTS=1  at every VBlank, before the frame body, the line
//                              "psxtovrel: test VBlank N at guest cycle C
//                              ram=R vram=V spu_ram=S" with the CRC-32 of the
//                              guest RAM, the VRAM and the sound RAM (8 hex digits);
//   PSX_TEST_SAVE_VBLANK=N     at VBlank N a save of slot 1 is requested;
//   PSX_TEST_LOAD_VBLANK=N     at VBlank N a load of slot 1 is requested;
//   PSX_TEST_REWIND_VBLANK=N   at VBlank N the rewind panel is opened and its
//                              newest snapshot chosen, as a player would
//                              (rewind on, with a window).
// VBlanks are counted from the BIOS reset, as PSX_TEST_STOP_VBLANK counts them.
#include <cstdint>

// Reads the switches for the coming pass.
void boot_test_requests_arm();
// At VBlank `vblank` (1 for the first), before the frame body.
void boot_test_requests_vblank(uint64_t vblank);
// A hardware renderer draws into its own copy of VRAM: reads it back into the
// console's, so a test's digests and pictures show what the guest drew.
void boot_test_read_back_vram();
