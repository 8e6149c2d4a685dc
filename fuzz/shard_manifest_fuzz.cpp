// Shard manifests (".ranges"): the line reader, the records and the
// acceptance checks; an accepted manifest's entries go through the
// structural check and, over a RAM of their own, the CRC and code-shape rule.
#include <cstdint>
#include <vector>

#include "overlay/loader/overlay_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ParsedManifest m;
    if (!parse_manifest_text(reinterpret_cast<const char *>(data), size, &m)) return 0;
    static std::vector<uint8_t> ram(0x200000);
    for (const ManifestEntry &e : m.entries) {
        man_structurally_valid(e);
        overlay_entry_matches_ram(ram.data(), e.starts, e.lengths, e.range_count, e.crc, nullptr);
    }
    return 0;
}
