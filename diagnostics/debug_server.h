#pragma once
// Debug server hooks the execution core calls; nothing starts the server by default.
#include <cstdint>

extern int g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t ram_offset, uint32_t value);
void debug_server_trace_write_check(uint32_t offset, uint32_t old_value, uint32_t new_value, uint32_t size);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t size);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t size);
// Told of every BIOS table call (the table key).
void debug_server_trace_dispatch(uint32_t key);
// Runs one pending debug request; returns at once when no server runs.
void debug_server_poll();
void debug_server_wait_if_paused();
