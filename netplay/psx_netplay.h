#pragma once
#include <cstdint>

// Netplay session front: what the execution core and the drive ask of it.
int psx_netplay_active();
void psx_netplay_pump();

struct CPUState;
// Safe point: takes a pending rollback snapshot or load, then a pending flush-resume.
void psx_netplay_poll_snap(CPUState *ctx, uint32_t resume_pc);

// The drive's CD bisect lines: window, tick and resimulation state.
int psx_netplay_cd_bisect_active();
uint32_t psx_netplay_sim_tick();
int psx_netplay_is_resimulating();
