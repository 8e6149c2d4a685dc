#pragma once
// Host stack samples of the emulation thread, taken from the heartbeat thread.
// A real-time signal interrupts the emulation thread; its handler only copies
// the interrupted registers and the top of the stack into a preallocated slot
// (async-signal-safe). The heartbeat thread then walks the frame-pointer chain
// in that copy and names the frames (the build keeps frame pointers, programs
// export their symbols).
#include <cstdint>

#include "diagnostics/traces/diag_writer.h"

// Makes the calling thread the one that samples target; installs the signal
// handler. Returns 0 when sampling is not possible.
int stack_sample_attach_current_thread();
void stack_sample_detach();
// The thread attached, as its kernel id (0 when none).
long stack_sample_target_tid();

// Takes one sample and writes it as a JSON array of frames; writes [] when no
// thread is attached, on the attached thread itself, or when the thread did
// not answer within a short time.
void stack_sample_write_json(DiagWriter *w);
