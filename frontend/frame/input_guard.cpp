/*
 * Holds pad input back between two deadlines: arming sets both from the host clock, and each
 * active check compares the time with them and disarms once input may pass.
 */
#include "frontend/frame/input_guard.h"

namespace {
uint64_t s_guard_min = 0;  // host ms; 0 = not armed
uint64_t s_guard_max = 0;
}  // namespace

void host_input_guard_arm(uint64_t now_ms) {
    s_guard_min = now_ms + kInputGuardMinMs;
    s_guard_max = now_ms + kInputGuardMaxMs;
}

bool host_input_guard_active(uint64_t now_ms, bool any_pressed) {
    if (!s_guard_max) return false;
    // Armed at 1000, input is held until 1090 in any case, then up to 1700 while something is
    // pressed.
    if (now_ms < s_guard_min || (any_pressed && now_ms < s_guard_max)) return true;
    s_guard_min = s_guard_max = 0;
    return false;
}

bool host_input_guard_armed() { return s_guard_max != 0; }

void host_input_guard_reset() { s_guard_min = s_guard_max = 0; }
