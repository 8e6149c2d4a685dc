#pragma once
// Input history of a netplay session: for each seat, the row of every recent
// tick (confirmed, predicted, or a prediction later replaced). Admission
// stores a row for every seat at every admitted tick; the rollback engine
// reads them back when it seals and replays. One module-level instance owned
// by the netplay runtime; emulation thread only; no allocation.
#include <cstdint>

#include "state/kyt/kyt_input_row.h"

struct VLoxInputContractFrame;

constexpr int kKytMaxSeats = 8;

struct KytInputHistory {
    KytInputRow rows[kKytMaxSeats][kKytTickRing];  // seat s, tick t at [s][t % 128]
    int32_t seat_count;                            // 1..8
    uint32_t invented;                             // rows invented by hold-last or idle
    uint32_t promoted;                             // rows promoted to confirmed
    uint32_t spare;
};

// Every function refuses (false, nothing changed) a null history, a missing
// row or out pointer where one is required, or a seat outside 0..seat count-1.

// Zeroes everything; the seat count is clamped to 1..8.
void kyt_ih_reset(KytInputHistory *h, int seat_count);
// Stores a valid row at its own tick (marked valid).
bool kyt_ih_put(KytInputHistory *h, int seat, const KytInputRow *row);
// The row stored for exactly this tick.
bool kyt_ih_get(const KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out);
// Stores a predicted row at tick holding the newest known row of the last
// 127 ticks (never below tick 0), or a neutral one when there is none.
bool kyt_ih_invent_hold_last(KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out);
// Stores a neutral predicted row at tick.
bool kyt_ih_invent_idle(KytInputHistory *h, int seat, uint32_t tick, KytInputRow *out);
// Stores a valid row as confirmed (predicted 0), replacing a prediction.
bool kyt_ih_promote(KytInputHistory *h, int seat, const KytInputRow *row);
// The contract frame of a row (all zero for a null row; nothing for a null out).
void kyt_ih_frame_to_contract(const KytInputRow *row, VLoxInputContractFrame *out);
