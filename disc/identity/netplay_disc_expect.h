#pragma once
// What a netplay session requires of the disc, from game.toml's [netplay]:
// every peer must mount the same dump, down to its track layout.
#include <cstdint>
#include <string>

namespace PSXTovrelV4 {

struct NetplayDiscExpect {
    bool require_cue = false;     // mounted through a usable cue sheet, no fallback
    int32_t required_tracks = 0;  // below 1: any count
    bool check_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // TOC fingerprint (64 lower-case hex digits); empty: none
    bool present = false;          // game.toml has a [netplay] table
};

}  // namespace PSXTovrelV4
