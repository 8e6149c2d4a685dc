#pragma once
// Interrupt controller: I_STAT/I_MASK, the Cause IP2 rule (both declared with
// the clock interface devices use), and the two events that live in this
// module's time base (VBlank and the SPU sample boundary).
// Emulation thread only.
#include <cstdint>

#include "devices/sio/sio.h"

// Cycles per VBlank: 564,480 (60 Hz); the front end sets 677,376 for 50 Hz.
extern uint32_t vblank_cycles;
constexpr uint32_t kVblankCycles60Hz = 564480;
constexpr uint32_t kVblankCycles50Hz = 677376;
// One SPU sample at 44,100 Hz.
constexpr uint32_t kSpuSampleCycles = 768;

// I_STAT, I_MASK and psx_irq_raise are declared with the clock interface devices use.
#include "runtime/cycles/psx_clock.h"
void psx_irq_set_cause_ptr(uint32_t *cause);
// The front end's mid-frame audio pump; null disables the SPU sample event.
void psx_set_midframe_audio_pump(void (*pump)());
// The pump installed (null when none), for code that swaps it and puts it back.
void (*psx_midframe_audio_pump())();

void interrupts_init();
// After a state load: resets latches and delivery state, keeps I_STAT, I_MASK
// and the cycles since VBlank (those come from the restored state).
void interrupts_resync_after_restore();

// Time base, driven by cycle accounting.
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t interrupts_cycles_to_vblank();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t n);
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
// Smallest distance to an interrupt enabled in I_MASK (VBlank, counters,
// drive, DMA, SIO); 0xFFFFFFFF when none.
uint32_t cycles_to_next_event();

// Full checks outside exceptions since the last VBlank (freeze diagnostics).
int32_t interrupts_get_dispatch_count();
void interrupts_note_full_check_dispatch();
// Refreshes the SIO progress stamp (the card protocol holds VBlank back).
void interrupts_refresh_sio_progress();
// The serial port's sequence the stamp saw last: the stamp moves only once
// the port's differs, so a caller that would only refresh may look first.
extern int32_t g_irq_sio_seq_seen;
inline bool interrupts_sio_progress_behind() { return sio_get_seq() != g_irq_sio_seq_seen; }
// The VBlank service: raises every elapsed VBlank period unless a handler runs.
void interrupts_run_vblank_service();

// VBlanks raised by the cycle-paced timer.
extern uint64_t g_vblank_raise_count;
// The time base's state for cosimulation digests (FNV-1a) and dumps.
uint64_t interrupts_cosim_hash(uint64_t h);
void interrupts_cosim_dump(uint32_t *cycles_since_vblank, uint32_t *in_exc);
