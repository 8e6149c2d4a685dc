#pragma once
// Headless machine for psxtovrel-run: the guest harness plus the sound the SPU
// made, drawn at every VBlank.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/psxtovrel_run/guest_harness.h"

// Resets the machine and loads the EXE; false with one line in `error` when the
// file is missing or not a loadable PS-X EXE.
bool guest_runner_load(const std::string &exe_path, std::string &error);
// Runs the loaded program for `vblanks` VBlanks (no pacing) or until it ends.
GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook);
// What the SPU played up to the last VBlank: interleaved stereo at 44,100 Hz.
const std::vector<int16_t> &guest_runner_audio();
