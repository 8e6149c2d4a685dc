#pragma once
// What a netplay session requires of the disc, from game.toml's [netplay].
#include <cstdint>
#include <string>

namespace PSXTovrelV4 {

struct NetplayDiscExpect {
    bool present = false;  // game.toml has a [netplay] table
    int32_t required_tracks = 0;
    bool has_required_leadout_lba = false;
    int32_t required_leadout_lba = 0;
    std::string required_disc_fp;
};

}  // namespace PSXTovrelV4
