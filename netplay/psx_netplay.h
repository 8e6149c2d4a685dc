#pragma once
#include <cstdint>

// Netplay session front: what the execution core asks of it.
int psx_netplay_active();
void psx_netplay_pump();

struct CPUState;
// Safe point: takes a pending rollback snapshot or load, then a pending flush-resume.
void psx_netplay_poll_snap(CPUState *ctx, uint32_t resume_pc);
