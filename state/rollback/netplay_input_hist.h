#pragma once
// Conversions between the pad record netplay exchanges and the rollback
// engine's input rows.
#include <cstdint>

#include "state/kyt/kyt_input_row.h"

struct PsxNetPad;

// The row of tick from pad (normalised first), or a neutral row without a
// pad; valid 1, predicted = predicted != 0. False for a null out.
bool netplay_ih_pad_to_frame(const PsxNetPad *pad, uint32_t tick, int predicted, KytInputRow *out);
// The pad of a valid row (normalised); an invalid or missing row gives the
// neutral pad (buttons 0xFFFF, sticks 0x80, analog 0, valid 1). False for a
// null out.
bool netplay_ih_frame_to_pad(const KytInputRow *row, PsxNetPad *out);
