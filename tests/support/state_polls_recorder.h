#pragma once
// Recorders of the safe point's polls for the tests that watch their order:
// installed into the service table in place of the savestate, netplay
// snapshot, self-check and rewind polls, each records its call.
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

struct CPUState;
// Installs the recorders; `on` false puts the program's polls back.
void state_polls_standin_install_recorders(bool on);
