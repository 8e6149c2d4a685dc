// Idle-loop skip: replaces polling loops with one charge up to the next
// observable event.
#include "runtime/psx_idle_skip.h"

#include <cstdlib>

#include "netplay/psx_netplay.h"
#include "runtime/psx_cycles.h"
#include "state/psx_selfcheck.h"

int g_idle_skip_enabled = -1;
int g_idle_note_suppress = 0;
uint64_t g_idle_skip_cycles = 0;
uint64_t g_idle_skip_count = 0;
uint32_t g_idle_skip_last_pc = 0;
uint32_t g_idle_skip_last_quantum = 0;

static uint32_t s_idle_pc = 0;
static int s_idle_have_snap = 0;
static uint32_t s_idle_streak = 0;
static int s_idle_progress_reg = -2;
static uint64_t s_idle_last_cycle = 0;

static int idle_switch() {
    if (g_idle_skip_enabled < 0) {
        const char *v = std::getenv("PSX_IDLE_SKIP");
        g_idle_skip_enabled = v && v[0] == '1';
    }
    return g_idle_skip_enabled;
}

int psx_idle_skip_is_enabled() {
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    return idle_switch();
}

void psx_idle_forget(uint64_t cycle) {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_progress_reg = -2;
    s_idle_last_cycle = cycle;
}

void psx_idle_note_check(CPUState *, uint32_t) {}

uint32_t psx_idle_cycles_to_next_observable_event() { return 0xFFFFFFFFu; }
