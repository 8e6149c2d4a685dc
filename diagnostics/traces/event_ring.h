#pragma once
// The event ring: interrupt delivery, interrupt-status changes, DMA and
// device event scheduling, recorded from process start in a fixed ring of
// 65,536 entries (entry n in slot n mod 65,536). Emulation thread only.
#include <cstddef>
#include <cstdint>
#include <string>

#include "diagnostics/debug_hooks.h"

struct EventRingEntry {
    uint64_t seq, cycle;
    uint32_t store_pc, func, overlay, i_stat, i_mask, aux;
    uint16_t kind;  // 1 IRQ_DELIVER .. 10 DEQ
    uint8_t mode;   // 1 STATIC, 2 NATIVE_OVERLAY, 3 INTERP
    uint8_t detail;
};
constexpr uint32_t kEventRingSize = 65536;

void event_ring_clear();
uint64_t event_ring_total();
// The entry of sequence `seq` while it is held, else null.
const EventRingEntry *event_ring_entry(uint64_t seq);
const char *event_ring_kind_name(unsigned kind);
const char *event_ring_mode_name(unsigned mode);
// Every held entry as a JSON array (the file form); *count gets the entries.
std::string event_ring_file_text(int64_t *count);
// {"total":N,"events":[...]} with the newest min(count, total) entries
// (count 0 or less: 256), stopping while fewer than 600 bytes remain.
std::size_t event_ring_dump_json(char *buffer, std::size_t size, int count);
