/*
 * Logs four different polls into one list, each with its kind and pc, so a test can check their
 * order relative to each other as well as their arguments.
 */
#include "doubles/state/state_polls_double.h"

#include "netplay/psx_netplay.h"
#include "state/psx_rewind.h"
#include "state/psx_selfcheck.h"
#include "state/savestate.h"

StatePollsDouble g_state_polls_double;

void state_polls_double_reset() { g_state_polls_double = StatePollsDouble{}; }

void savestate_poll(CPUState *, uint32_t pc) {
    g_state_polls_double.calls.push_back({StatePoll::Savestate, pc});
    // The callback runs after the entry is logged, so it already sees its own poll in the list.
    if (g_state_polls_double.on_savestate) g_state_polls_double.on_savestate();
}

void psx_netplay_poll_snap(CPUState *, uint32_t pc) {
    g_state_polls_double.calls.push_back({StatePoll::NetplaySnap, pc});
}

void psx_selfcheck_poll(CPUState *, uint32_t pc) {
    g_state_polls_double.calls.push_back({StatePoll::Selfcheck, pc});
}

void psx_rewind_poll(CPUState *, uint32_t pc) { g_state_polls_double.calls.push_back({StatePoll::Rewind, pc}); }
