#pragma once
// Data-shard recording: diverts guest loads to the slow path while set.
extern int g_ds_recording;
