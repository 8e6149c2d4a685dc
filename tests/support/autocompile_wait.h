#pragma once
// Makes a run with live overlay compilation independent of how fast this
// machine compiles: called at a VBlank, it waits while a compile run is going
// until the run has a shard ready for the emulation thread to commit, or has
// printed its result (the commits then come at the following frames).
#include <chrono>
#include <cstring>
#include <thread>

#include "overlay/autocompile/autocompile.h"

namespace psx_test {

inline void wait_for_compile_publication(std::chrono::seconds bound = std::chrono::seconds(120)) {
    char status[8192];
    const auto until = std::chrono::steady_clock::now() + bound;
    while (autocompile_busy() && std::chrono::steady_clock::now() < until) {
        autocompile_status_json(status, sizeof status);
        if (!std::strstr(status, "\"publish_ready\":0,") || std::strstr(status, "\"shard_result_seen\":1")) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace psx_test
