#pragma once
// Stand-ins for the safe-point host services: each poll is recorded in order.
#include <cstdint>
#include <vector>

enum class StatePoll { Savestate, NetplaySnap, Selfcheck, Rewind };

struct StatePollCall {
    StatePoll which;
    uint32_t pc;
};

struct StatePollsStandin {
    std::vector<StatePollCall> calls;
    void (*on_savestate)() = nullptr;  // runs inside savestate_poll when set
};

extern StatePollsStandin g_state_polls_standin;
void state_polls_standin_reset();
