/*
 * Answers the sticky pc query from a field the test sets.
 */
#include "doubles/state/psx_rollback_double.h"

#include "state/psx_rollback.h"

RollbackDouble g_rollback_double;

void rollback_double_reset() { g_rollback_double = RollbackDouble{}; }

uint32_t psx_netplay_rb_sticky_bb_pc() { return g_rollback_double.sticky_bb_pc; }
