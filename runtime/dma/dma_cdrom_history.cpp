// The CD-ROM DMA history: what each channel-3 transfer moved and where the
// drive stood when it began and ended. Recording reads state only.
#include "runtime/dma/dma_debug.h"

#include <cstring>

#include "diagnostics/debug_hooks.h"
#include "disc/cdrom/cdrom_trace.h"
#include "platform/lazy_pages.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/dma/dma.h"
#include "runtime/dma/dma_internal.h"
#include "runtime/machine/psx_services.h"

namespace {

LazyRing<DmaCdromHistoryRecord, kDmaCdromHistorySize> s_history;
DmaCdromHistoryRecord *s_open;  // the transfer in progress, or null

// The position is a copy of the drive's debug state. The unread count shrinks to a 0/1 flag, and
// mode may be null because only the start of a transfer records it.
void drive_position(int32_t *lba, int32_t *size, int32_t *pos, uint8_t *avail, uint8_t *mode) {
    CdromDebugState d;
    cdrom_debug_snapshot(&d);
    *lba = d.last_sector_lba;
    *size = d.slot_size;
    *pos = d.slot_read_pos;
    *avail = d.slot_unread > 0;
    if (mode) *mode = d.mode_reg;
}

}  // namespace

void dma_cdrom_history_begin(uint32_t address, uint32_t words) {
    DmaCdromHistoryRecord *r = s_history.next();
    // Stored even when null, so that the word and end calls of a transfer without a slot do
    // nothing.
    s_open = r;
    if (!r) return;
    const DmaChannel &ch = g_dma.channels[kDmaCdrom];
    // A reused slot still holds an older transfer. words_moved has to start at zero because it
    // indexes both word arrays.
    std::memset(r, 0, sizeof *r);
    r->seq = s_history.total++;
    r->first_frame = r->last_frame = (uint32_t)s_frame_count;
    r->start_addr = r->final_addr = address;
    r->words_requested = words;
    r->bcr = ch.bcr;
    r->chcr = ch.chcr;
    r->dpcr = g_dma.dpcr;
    r->dicr_start = r->dicr_end = dma_get_dicr();
    r->i_stat_start = r->i_stat_end = i_stat;
    r->func = g_debug_current_func_addr;
    r->pc = g_debug_last_store_pc;
    drive_position(&r->lba_start, &r->sector_size_start, &r->read_pos_start, &r->avail_start, &r->mode);
}

void dma_cdrom_history_word(uint32_t word) {
    DmaCdromHistoryRecord *r = s_open;
    if (!r) return;
    if (r->words_moved < 16) r->first_words[r->words_moved] = word;
    // The seventeenth word, index 16, lands on slot 0 again, so this array holds the latest 16
    // words in rotated order until the end call.
    r->last_words[r->words_moved & 15] = word;
    r->words_moved++;
}

void dma_cdrom_history_end(uint32_t final_address, int completed) {
    DmaCdromHistoryRecord *r = s_open;
    // Closing first makes later word calls, or a second end, do nothing.
    s_open = nullptr;
    if (!r) return;
    r->last_frame = (uint32_t)s_frame_count;
    r->final_addr = final_address;
    r->dicr_end = dma_get_dicr();
    r->i_stat_end = i_stat;
    r->completed = (uint8_t)(completed != 0);
    drive_position(&r->lba_end, &r->sector_size_end, &r->read_pos_end, &r->avail_end, nullptr);
    r->first_count = (uint8_t)(r->words_moved < 16 ? r->words_moved : 16);
    r->last_count = r->first_count;
    // The last words were kept round-robin: put them oldest first.
    if (r->words_moved > 16) {
        uint32_t ordered[16];
        // After 20 words, slots 0 to 3 hold words 16 to 19 and the oldest is word 4 in slot (20 +
        // 0) & 15 = 4. A separate array is needed since copying in place would overwrite words
        // still to be read.
        for (uint32_t i = 0; i < 16; i++) ordered[i] = r->last_words[(r->words_moved + i) & 15];
        std::memcpy(r->last_words, ordered, sizeof ordered);
    }
}

uint64_t dma_debug_get_cdrom_history(const DmaCdromHistoryRecord **out) {
    if (out) *out = s_history.slots;
    return s_history.total;
}

void dma_debug_clear_cdrom_history() {
    // A transfer still running loses its record here, so its remaining words cannot write into the
    // cleared ring.
    s_open = nullptr;
    s_history.clear();
}
