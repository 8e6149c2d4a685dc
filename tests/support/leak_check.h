#pragma once
// Every test leaves the process as it found it, so a test program passes when
// it runs whole as one process as well as one test per process (ctest's way,
// which would hide a leak). After each test a listener
// - fails the test that leaves the working folder, the environment or SDL's
//   subsystems changed: the test itself owns those (TempDirTest, ScopedEnv,
//   an SDL_QuitSubSystem for each SDL_InitSubSystem);
// - puts back what booting a machine takes over (the BIOS in force with its
//   dispatch table and high-level hook, the memory cards, the host's audio pump
//   and sound clock hooks): every test that boots one would otherwise repeat
//   the same restore.
#include <gtest/gtest.h>

namespace psx_test {

// Installed once by the test programs' main.
void install_leak_check();

}  // namespace psx_test
