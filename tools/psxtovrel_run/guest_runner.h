#pragma once
// Headless machine for one guest program: loads a PS-X EXE the way the
// console's loader does and runs it until a number of VBlanks have passed or
// the program ends by jumping to address 0.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct GuestRunFigures {
    uint64_t vblanks = 0;
    uint64_t guest_cycles = 0;
    uint64_t guest_instructions = 0;
    double host_seconds = 0;
    bool program_ended = false;  // jumped to 0 before the last VBlank
};

// Called after each VBlank with its number (1 = the first).
using GuestVblankHook = std::function<void(uint64_t vblank)>;

// Resets the machine and loads the EXE; false with one line in `error` when the
// file is missing or not a loadable PS-X EXE.
bool guest_runner_load(const std::string &exe_path, std::string &error);
// Runs the loaded program for `vblanks` VBlanks (no pacing).
GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook);
// What the SPU played up to the last VBlank: interleaved stereo at 44,100 Hz.
const std::vector<int16_t> &guest_runner_audio();
