/*
 * Logs safe-point polls, each with its kind and pc, into one global record so that a test can
 * check their order. The netplay poll is defined here under its service name; the other three
 * record only while their twins sit in the service table.
 */
#include "state/state_polls_standin.h"

#include "netplay/psx_netplay.h"
#include "state/psx_selfcheck.h"
#include "state/psx_rewind.h"
#include "state/savestate.h"
#include "platform/standin_log.h"
#include "runtime/psx_services.h"

StatePollsStandin g_state_polls_standin;

// Drops the on_savestate hook along with the calls, so set the hook after a reset. The service
// table is not touched.
void state_polls_standin_reset() { g_state_polls_standin = StatePollsStandin{}; }

void state_polls_standin_savestate(CPUState *, uint32_t pc) {
    standin_log(g_state_polls_standin.calls, {StatePoll::Savestate, pc});
    // Runs after the poll was logged, so a hook that causes further polls has them logged behind
    // this one.
    if (g_state_polls_standin.on_savestate) g_state_polls_standin.on_savestate();
}

void state_polls_standin_rewind(CPUState *, uint32_t pc) {
    standin_log(g_state_polls_standin.calls, {StatePoll::Rewind, pc});
}

void state_polls_standin_selfcheck(CPUState *, uint32_t pc) {
    standin_log(g_state_polls_standin.calls, {StatePoll::Selfcheck, pc});
}

void state_polls_standin_install_recorders(bool on) {
    g_psx_services.savestate_poll = on ? state_polls_standin_savestate : savestate_poll;
    g_psx_services.psx_selfcheck_poll = on ? state_polls_standin_selfcheck : psx_selfcheck_poll;
    g_psx_services.psx_rewind_poll = on ? state_polls_standin_rewind : psx_rewind_poll;
}

void psx_netplay_poll_snap(CPUState *, uint32_t pc) {
    standin_log(g_state_polls_standin.calls, {StatePoll::NetplaySnap, pc});
}

