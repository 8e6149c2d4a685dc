#pragma once
// Once per frame, outside netplay: each local player's devices into its pad
// behind the port (button word, sticks, analog or digital), the savestate
// input guard, and the self-check's input override. Main thread only.
#include <cstdint>

// Samples players 1..g_offline_pad_count into port slots 0..n-1. A player
// without a source keeps its slot as it was, except player 1 while developer
// input is on (it then also listens to every gamepad).
void sample_pad_into_sio();

// Drives port slot 0 from a given button word (the self-check's input mash):
// an analog pad's left stick follows the word's d-pad.
void apply_input_override_to_sio(uint16_t word);

// Sets only the button word of a port slot (headless pads, the FMV skip's
// Start), keeping its sticks and mode; noted for the self-check like a sample.
void set_pad_word_noted(int slot, uint16_t word);

// Device refresh; the port's pad flags are left alone during netplay.
void refresh_player_devices();
// A removed gamepad that one of the players held closes all four, then the
// devices are refreshed.
void player_gamepad_gone(int32_t instance);
