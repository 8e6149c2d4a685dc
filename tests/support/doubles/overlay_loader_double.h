#pragma once
// A test double of the overlay loader's hooks in the core's service table:
// it records what the execution core reports and answers as a test steers
// it. overlay_loader_double_install() puts it into g_psx_services (and clears
// its records); the real loader is back after psx_host_services_install().
#include <cstdint>
#include <vector>

struct OverlayLoaderDouble {
    uint32_t code_writes = 0;
    std::vector<uint32_t> active_write_checks;  // addresses
    uint32_t resyncs = 0;
    uint32_t escape_fixups = 0;
    uint32_t scheduler_escape_fixups = 0;
    int thread_switch_bail = 0;          // answer of the thread-switch bail hook
    uint32_t thread_switch_bails = 0;    // calls of it
    std::vector<uint32_t> dispatches;    // pc of each dispatch
    std::vector<uint32_t> native_calls;  // target of each call from the interpreter
};

extern OverlayLoaderDouble g_overlay_loader_double;
void overlay_loader_double_install();
