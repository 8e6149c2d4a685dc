#pragma once
// Stand-ins for the safe-point host services: each poll is recorded in order.
// The savestate, self-check and rewind polls are real executors; their recording twins
// are installed into the service table by the tests that watch the order.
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
// Recording savestate, self-check and rewind polls in place of the real executors (tests
// of the safe point's order and of resuming); `on` false puts them back.
void state_polls_standin_savestate(CPUState *ctx, uint32_t pc);
void state_polls_standin_selfcheck(CPUState *ctx, uint32_t pc);
void state_polls_standin_rewind(CPUState *ctx, uint32_t pc);
void state_polls_standin_install_recorders(bool on);
