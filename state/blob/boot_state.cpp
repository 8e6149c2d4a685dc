/*
 * Callers can fire the capture trigger unconditionally; it does nothing.
 */
#include "state/blob/boot_state.h"

void boot_state_trigger_capture(CPUState *) {}
