#pragma once
// Start-up timing marks: with PSX_LAUNCHER_BOOT_TIMING (or LNG_BOOT_TIMING) on,
// each mark writes the time since the previous mark and since the first one.
void launcher_boot_timing_mark(const char *label);
