#pragma once
// Host fibers for guest threads (fiber scheduler mode).

// The running host fiber, or null when the thread was never converted.
void *psx_fiber_current();
void psx_fiber_switch(void *fiber);
