/* Loads a routine from its disc into RAM at run time, through the drive and
   DMA channel 3, the way games load overlays: OVL_SUM.BIN (the bytes of
   tests/guest/overlays/ovl_sum.S) goes to 0x80100000. It calls the routine,
   overwrites one of its words (addu becomes subu) and calls it again, then
   reads it back from the disc and calls it a third time.

   Interrupts stay off throughout, so the results and the cycle count do not
   depend on when interrupts would be taken.

   Then it keeps calling the routine for a while, [15] times (a test may
   poke it into RAM before the run; 0 means BUSY_CALLS), so a state can be
   saved and loaded while native code runs.

   Results: [0..2] the three calls' sums, [3..5] the word each call stored
   after the data, [6] the file's size, [7] the sum of the busy calls. main
   returns 0; 2 when the drive does not start, 3 without the file, 4 when a
   read fails.

   Built with OVERLAY_CALLS_FOREVER (overlay_serve.c) it never ends: after
   the three calls it calls the routine until the run is stopped, [8] the
   calls made so far and [9] the sum of the last, for a debugger session. */
#include "cd_drive.h"
#include "cd_iso.h"
#include "psx_guest.h"
#include "psx_kernel.h"

#define OVERLAY ((volatile uint32_t *)0x80100000)
#define SUBU_V0_V0_T0 0x00481023u /* at word 5, in place of addu v0, v0, t0 */
#define WORDS 8
#define BUSY_CALLS 3000

typedef uint32_t (*sum_fn)(uint32_t *words, uint32_t count, uint32_t factor);

static uint32_t s_sector[CD_SECTOR_BYTES / 4];
static uint32_t s_data[WORDS + 1];
static cd_file s_file;

static int load_overlay(void) {
    return cd_drive_read(s_file.lba, (s_file.size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES, (void *)OVERLAY);
}

static uint32_t call_overlay(void) {
    for (uint32_t i = 0; i < WORDS; ++i) s_data[i] = i * 5 + 1;
    return ((sum_fn)OVERLAY)(s_data, WORDS, 3);
}

int main(void) {
    psx_sys_enter_critical();
    if (cd_drive_init() != CD_OK) return 2;
    if (cd_iso_find("OVL_SUM.BIN;1", &s_file, (uint8_t *)s_sector) != CD_OK) return 3;
    if (load_overlay() != CD_OK) return 4;
    psx_guest_results[0] = call_overlay();
    psx_guest_results[3] = s_data[WORDS];
    OVERLAY[5] = SUBU_V0_V0_T0;
    psx_guest_results[1] = call_overlay();
    psx_guest_results[4] = s_data[WORDS];
    if (load_overlay() != CD_OK) return 4;
    psx_guest_results[2] = call_overlay();
    psx_guest_results[5] = s_data[WORDS];
    psx_guest_results[6] = s_file.size;
#ifdef OVERLAY_CALLS_FOREVER
    for (;;) {
        psx_guest_results[9] = call_overlay();
        psx_guest_results[8]++;
    }
#endif
    const uint32_t busy = psx_guest_results[15] ? psx_guest_results[15] : BUSY_CALLS;
    uint32_t total = 0;
    for (uint32_t n = 0; n < busy; ++n) total += call_overlay();
    psx_guest_results[7] = total;
    return 0;
}
