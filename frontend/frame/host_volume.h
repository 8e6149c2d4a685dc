#pragma once
// Host output volume, in percent (0..100, default 100).
int host_volume_get();
