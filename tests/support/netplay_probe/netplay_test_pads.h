#pragma once
// The test switch PSX_TEST_NET_PADS=SEED: in a headless match the local
// seat's pad comes from a generator seeded with SEED (buttons and sticks
// change every few ticks), so that tests play matches with real input.
#include <cstdint>

struct PsxNetPad;

// True with the generated pad of `tick` when the switch is set.
bool netplay_test_pad(uint32_t tick, PsxNetPad *out);
