// Content versions of the RAM pages, kept from the page store counts.
#include "runtime/dirty_ram/dirty_ram_versions.h"

#include <cstring>

namespace {

uint64_t s_version[PSX_RAM_PAGES];
uint64_t s_seen_stores[PSX_RAM_PAGES];  // each page's store count when its version was last decided
uint64_t s_seen_epoch = ~uint64_t(0);   // the replacement count then (none seen yet: all pages new)
uint64_t s_next = 0;
// The last load: the store counts right after it put RAM back, and the
// versions of the snapshot it restored once the loader knows them.
uint64_t s_restored_stores[PSX_RAM_PAGES];
uint64_t s_restored_versions[PSX_RAM_PAGES];
bool s_restored = false, s_known = false;

}  // namespace

void dirty_ram_page_versions(uint64_t out[PSX_RAM_PAGES]) {
    const uint64_t *stores = dirty_ram_page_store_counts();
    const uint64_t epoch = dirty_ram_bytes_epoch();
    if (s_restored && s_known) {
        // The resyncs after a load report RAM replaced again: the replacement
        // is the restored snapshot, whose versions stand where no store came since.
        for (uint32_t p = 0; p < PSX_RAM_PAGES; p++)
            s_version[p] = stores[p] == s_restored_stores[p] ? s_restored_versions[p] : ++s_next;
        std::memcpy(s_seen_stores, stores, sizeof s_seen_stores);
    } else {
        const bool all = s_restored || epoch != s_seen_epoch;  // a load of an unknown snapshot
        for (uint32_t p = 0; p < PSX_RAM_PAGES; p++) {
            if (!all && stores[p] == s_seen_stores[p]) continue;
            s_version[p] = ++s_next;
            s_seen_stores[p] = stores[p];
        }
    }
    s_seen_epoch = epoch;
    s_restored = s_known = false;
    std::memcpy(out, s_version, sizeof s_version);
}

void dirty_ram_note_ram_restored() {
    std::memcpy(s_restored_stores, dirty_ram_page_store_counts(), sizeof s_restored_stores);
    s_restored = true;
    s_known = false;
}

void dirty_ram_adopt_page_versions(const uint64_t versions[PSX_RAM_PAGES]) {
    if (!s_restored) return;
    std::memcpy(s_restored_versions, versions, sizeof s_restored_versions);
    s_known = true;
}

uint64_t dirty_ram_page_version_peek(uint32_t page) {
    const uint64_t *stores = dirty_ram_page_store_counts();
    if (s_restored) return s_known && stores[page] == s_restored_stores[page] ? s_restored_versions[page] : 0;
    const bool same = dirty_ram_bytes_epoch() == s_seen_epoch && stores[page] == s_seen_stores[page];
    return same ? s_version[page] : 0;
}

void dirty_ram_versions_forget() {
    s_restored = s_known = false;
    s_seen_epoch = ~uint64_t(0);
}
