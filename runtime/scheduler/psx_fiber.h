#pragma once
// Host fibers for guest threads (fiber scheduler mode): stackful coroutines on
// the calling thread, built on ucontext. Only one fiber of a thread runs at a
// time; switches happen only where the scheduler and interrupt delivery ask.
//
// A fiber's stack is freed without unwinding: frames on it must hold plain
// data only (the same rule as for long-jump escapes).
#include <cstddef>

// Makes the calling thread a fiber; when it already is one, returns the
// running fiber. Null when the record cannot be allocated.
void *psx_fiber_convert_thread();
// The running fiber, or null while the thread was never converted.
void *psx_fiber_current();
// A new fiber that will run start(param) on its own stack of stack_bytes
// (rounded up to whole pages, plus a guard page). Null on failure. The start
// routine must never return (it switches away for good instead).
void *psx_fiber_create(size_t stack_bytes, void (*start)(void *), void *param);
// Suspends the running fiber and resumes `fiber` (nothing when it is null or
// already running).
void psx_fiber_switch(void *fiber);
// Frees a fiber that is not running; null and the running fiber are ignored.
void psx_fiber_destroy(void *fiber);
