#pragma once
// Least form of the rewind and self-check configuration the boot hands over:
// the values are kept for tests.
#include <cstdint>

struct CPUState;

struct SessionConfigStandin {
    int rewind_enabled = -1, rewind_depth = -1, rewind_interval = -1;
    uint32_t rewind_checksum = 0, rewind_entry_pc = 0;
    CPUState *selfcheck_cpu = nullptr;
    uint32_t selfcheck_checksum = 0, selfcheck_entry_pc = 0;
};

extern SessionConfigStandin g_session_config_standin;
void session_config_standin_reset();
