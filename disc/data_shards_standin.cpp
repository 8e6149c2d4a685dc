#include "disc/data_shards_standin.h"

#include "disc/data_shards.h"

// Nothing starts a data-shard recording yet; tests may set the flag.
int g_ds_recording = 0;
uint32_t g_ds_thread_switch_notes = 0;

void ds_note_thread_switch() { g_ds_thread_switch_notes++; }
