#pragma once
// Stand-in overlay loader: counts the notes the execution core sends.
#include <cstdint>
#include <vector>

struct OverlayLoaderStandin {
    uint32_t code_writes = 0;
    std::vector<uint32_t> active_write_checks;  // addresses
    uint32_t resyncs = 0;
    uint32_t lazy_miss_clears = 0;
    int load_freeze = 0;
    uint32_t escape_fixups = 0;
    uint32_t scheduler_escape_fixups = 0;
    int thread_switch_bail = 0;  // answer of overlay_loader_shadow_native_thread_switch_bail
    uint32_t thread_switch_bails = 0;  // calls of it
    std::vector<uint32_t> dispatches;     // pc of each overlay_loader_dispatch
    std::vector<uint32_t> native_calls;   // target of each overlay_loader_call_native
};

extern OverlayLoaderStandin g_overlay_loader_standin;
void overlay_loader_standin_reset();
