#pragma once
// Pad input for headless runs: a text file of lines "<vblank> <buttons>", where
// buttons is "none" or names joined by '+' (up, down, left, right, cross,
// circle, square, triangle, start, select, l1, r1, l2, r2, l3, r3). The
// buttons hold from that VBlank until the next line; '#' starts a comment.
#include <cstdint>
#include <map>
#include <string>

struct PadScript {
    std::map<uint64_t, uint16_t> presses;  // VBlank -> held buttons (1 = pressed)
};

// False with one message in `error` (file and line) when the file is unreadable or wrong.
bool pad_script_load(const std::string &path, PadScript &out, std::string &error);
// The pad's wire word (0 = pressed) to hold after VBlank `vblank`.
uint16_t pad_script_word_after(const PadScript &script, uint64_t vblank);
