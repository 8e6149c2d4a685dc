#pragma once
// Stand-in data-shard recorder: counts the thread-switch notes.
#include <cstdint>

extern uint32_t g_ds_thread_switch_notes;
