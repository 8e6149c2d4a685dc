#include "disc/data_shards.h"

// Nothing starts a data-shard recording yet; tests may set the flag.
int g_ds_recording = 0;
