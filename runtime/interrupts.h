#pragma once
// Interrupt controller: I_STAT/I_MASK, the lines devices raise, the VBlank and
// SPU sample events, and the safe point every block end reaches.
#include <cstdint>

struct CPUState;

// Sets I_STAT bit (line & 31), applies the Cause IP2 rule and notes the raise.
void psx_irq_raise(uint32_t line, uint32_t value);

// Safe point: delivers pending interrupts and serves state requests.
void psx_check_interrupts(CPUState *ctx);
// The call at every generated block end; pc is where execution resumes.
void psx_check_interrupts_at(CPUState *ctx, uint32_t pc);
// A guest exception handler is running.
int psx_get_in_exception();

// Device-timing side used by cycle accounting.
uint32_t interrupts_cycles_to_vblank();   // 0 when due
void interrupts_advance_cycles(uint32_t n);
void interrupts_service_scheduled_events();
uint32_t psx_spu_sample_event_cycles_to_next();  // 0xFFFFFFFF = no event
void psx_spu_sample_event_service();
