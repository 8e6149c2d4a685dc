#pragma once
// Headless machine for psxtovrel-run: the guest harness plus the sound the SPU
// made, drawn at every VBlank and kept by the audio trace.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/psxtovrel_run/guest_harness.h"

// Resets the machine and loads the EXE; false with one line in `error` when the
// file is missing or not a loadable PS-X EXE.
bool guest_runner_load(const std::string &exe_path, std::string &error);
// Resets the machine and boots the disc image through the BIOS image
// `bios_rom` (see guest_harness_boot_disc); false with one line in `error`.
bool guest_runner_boot_disc(const std::string &image_path, const std::string &bios_rom, std::string &error);
// Runs the loaded program for `vblanks` VBlanks (no pacing) or until it ends.
GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook);
// Stereo frames at 44,100 Hz the SPU played since the load, up to the last VBlank.
uint64_t guest_runner_audio_frames();
// Writes that sound as a WAV file (atomically) from the audio trace's tap 0,
// which holds the newest 95 s. Returns the frames written, or -1 with one
// line in `error`.
int64_t guest_runner_write_audio(const std::string &path, std::string &error);
