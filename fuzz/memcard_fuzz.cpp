// Memory card files: summarised from the path, then bound to slot 1; a card
// that binds is read in full, written, flushed and bound again.
#include <cstring>

#include "devices/sio/memcard.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::filesystem::path card = fuzz_write_file("card1.mcd", data, size);
    MemcardSummary summary;
    std::memset(&summary, 0, sizeof summary);
    memcard_summary_path(card.c_str(), &summary);
    if (summary.readable) FUZZ_REQUIRE(summary.used >= 0 && summary.used <= summary.total && summary.total <= 15);

    const MemcardSlotConfig slots[2] = {{card.c_str(), 1}, {"", 0}};
    memcard_init_slots(fuzz_dir().c_str(), slots);
    if (!memcard_is_present(0)) return 0;
    static uint8_t sector[128], image[MEMCARD_BYTES];
    for (int s = 0; s < MEMCARD_SECTORS; s++) memcard_read_sector(0, s, sector);
    std::memset(sector, 0x5A, sizeof sector);
    memcard_write_sector(0, 1023, sector);
    memcard_export_raw(0, image);
    if (memcard_flush(0) != 0) return 0;
    // What was flushed is what binds again: nothing written is lost.
    memcard_reload_bound();
    FUZZ_REQUIRE(memcard_is_present(0));
    static uint8_t back[128];
    memcard_read_sector(0, 1023, back);
    FUZZ_REQUIRE(std::memcmp(back, sector, sizeof back) == 0);
    return 0;
}
