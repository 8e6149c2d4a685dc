#pragma once
// A tiny translated "game" and "BIOS" written with the fixture kit: real
// MIPS bytes in RAM, game and BIOS dispatch tables with entry and resume rows,
// code ranges registered as the text image, and a backend with a kernel window.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/psx_bios_image.h"

namespace psx_fixture {

// Game functions (KSEG0 entries).
constexpr uint32_t kMain = 0x80010000;        // calls kAddOne(5), returns
constexpr uint32_t kMainResume = 0x80010010;  // label after the call site
constexpr uint32_t kAddOne = 0x80010020;      // v0 = a0 + 1
constexpr uint32_t kCountUp = 0x80010028;     // v1 = 8, runs off its end into kCountMore
constexpr uint32_t kCountMore = 0x80010030;   // v1 += 2
constexpr uint32_t kTextLo = 0x10000;
constexpr uint32_t kTextWords = 14;
extern const uint32_t kGameText[kTextWords];

// BIOS functions: physical table keys.
constexpr uint32_t kRomReset = 0x1FC00000;  // v0 = 0x42
constexpr uint32_t kKernelFn = 0x540;       // v0 = 0x99 (kernel copy in RAM)
constexpr uint32_t kKernelFnEnd = 0x560;
constexpr uint32_t kShellFn = 0x1FC0A500;  // v0 = 0x77 (shell, runs from RAM 0x30000)
constexpr uint32_t kKernelLo = 0x500;
constexpr uint32_t kKernelHi = 0x4BA0;
constexpr uint32_t kKernelRomOffset = 0x1E4D4;

// Copies the game text into RAM, registers it as the text image and installs the game table.
void install_game();
// Installs the BIOS table and activates the fixture backend (kernel window set).
void install_bios();
// Puts kKernelFn's code ("jr ra; addiu v0,zero,0x99") into the ROM kernel
// image and into RAM (the BIOS's copy), so the copy matches.
void load_kernel_copy();
// One translated game function at entry: its code words go into RAM and are
// registered as the text image; the game table holds just its entry row.
void install_game_function(uint32_t entry, PsxGuestFn fn, const uint32_t *words, uint32_t count);
// Back to the stand-in tables and backend.
void uninstall();

extern const PsxBiosBackend kFixtureBackend;

}  // namespace psx_fixture
