#pragma once
// Least form of the self-check configuration the boot hands over: the values
// are kept for tests.
#include <cstdint>

struct CPUState;

struct SessionConfigStandin {
    CPUState *selfcheck_cpu = nullptr;
    uint32_t selfcheck_checksum = 0, selfcheck_entry_pc = 0;
};

extern SessionConfigStandin g_session_config_standin;
void session_config_standin_reset();
