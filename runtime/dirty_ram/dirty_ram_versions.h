#pragma once
// Content versions of the RAM pages: a page keeps its version while its bytes
// stay as they were when the version was handed out, so two snapshots whose
// versions of a page are equal hold the same bytes there, and a snapshot
// written over an older one copies only the pages whose versions differ.
// Changes are seen through the page store counts (guest, DMA and noted host
// writes); RAM replaced without stores gives every page a new version, except
// when the replacement is a snapshot whose versions are known (a load): then
// the replacements its resyncs report until the next snapshot are the load's
// own, so a host write in that window must be noted by its range
// (dirty_ram_note_host_write). Emulation thread only.
#include <cstdint>

#include "runtime/dirty_ram/dirty_ram.h"

// The versions of the pages as they are now: pages changed since the last
// call get new ones.
void dirty_ram_page_versions(uint64_t out[PSX_RAM_PAGES]);
// A state load put RAM back: called right after its bytes were copied in.
void dirty_ram_note_ram_restored();
// The RAM restored by the last load is a snapshot with these versions: at
// the next snapshot the pages not stored to since the restore take them.
// Without a restore since the last snapshot, nothing changes.
void dirty_ram_adopt_page_versions(const uint64_t versions[PSX_RAM_PAGES]);
// A page's version as it stands, without handing out new ones: 0 when it is
// not known yet (stored to or replaced since versions were last decided).
uint64_t dirty_ram_page_version_peek(uint32_t page);
// RAM was reset: every page gets a new version, whatever was restored before.
void dirty_ram_versions_forget();
