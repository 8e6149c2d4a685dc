#pragma once
// The front end's host frame counter; other modules only read it (low 32 bits)
// to stamp diagnostic records.
#include <cstdint>

extern uint64_t s_frame_count;
