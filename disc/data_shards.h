#pragma once
// Data-shard recording: diverts guest loads to the slow path while set.
extern int g_ds_recording;
// Told of every guest thread switch in fiber mode: a switch poisons a running recording.
void ds_note_thread_switch();
