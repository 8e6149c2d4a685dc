/* Loads two overlays from its disc into the same RAM, the way a game swaps
   level code: OVL_A.BIN (tests/guest/overlays/ovl_gte_a.c, linked at
   0x80100000) is read through the drive and called CALLS times in each of
   FRAMES frames; then OVL_B.BIN (ovl_gte_b.c) is read over it and called the
   same way. Both overlays loop, call their own helpers, load and store,
   multiply and divide and run a GTE command.

   Interrupts stay off; a frame ends when I_STAT shows the VBlank. [15]
   replaces FRAMES when a test pokes it before the run.

   Results: [0] A's total, [1] B's total, [2] the frames each overlay ran,
   [3] A's size, [4] B's size, [5] the phase (1 while A runs, 2 while B runs,
   3 at the end). main returns 0; 2 when the drive does not start, 3 without a
   file, 4 when a read fails. */
#include "cd_drive.h"
#include "cd_iso.h"
#include "psx_guest.h"
#include "psx_kernel.h"

#define OVERLAY 0x80100000u
#define FRAMES 6
#define CALLS 24
#define WORDS 12
#define I_STAT (*(volatile uint32_t *)0x1F801070)

typedef uint32_t (*overlay_fn)(uint32_t *words, uint32_t count, uint32_t seed);

static uint32_t s_sector[CD_SECTOR_BYTES / 4];
static uint32_t s_words[WORDS];

static int load(const char *name, uint32_t *size) {
    cd_file file;
    if (cd_iso_find(name, &file, (uint8_t *)s_sector) != CD_OK) return 3;
    *size = file.size;
    const uint32_t sectors = (file.size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES;
    return cd_drive_read(file.lba, sectors, (void *)OVERLAY) == CD_OK ? 0 : 4;
}

static void wait_vblank(void) {
    while (!(I_STAT & 1)) {}
    I_STAT = ~1u;
}

static uint32_t run_frames(uint32_t frames, uint32_t seed) {
    uint32_t total = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < CALLS; ++c) {
            for (uint32_t i = 0; i < WORDS; ++i) s_words[i] = seed + i * 0x9E3779B1u + c;
            total += ((overlay_fn)OVERLAY)(s_words, WORDS, seed + f);
        }
        wait_vblank();
    }
    return total;
}

int main(void) {
    psx_sys_enter_critical();
    if (cd_drive_init() != CD_OK) return 2;
    const uint32_t frames = psx_guest_results[15] ? psx_guest_results[15] : FRAMES;
    psx_guest_results[2] = frames;
    uint32_t size;
    int error = load("OVL_A.BIN;1", &size);
    if (error) return error;
    psx_guest_results[3] = size;
    psx_guest_results[5] = 1;
    psx_guest_results[0] = run_frames(frames, 0x1234);
    if ((error = load("OVL_B.BIN;1", &size)) != 0) return error;
    psx_guest_results[4] = size;
    psx_guest_results[5] = 2;
    psx_guest_results[1] = run_frames(frames, 0x5678);
    psx_guest_results[5] = 3;
    return 0;
}
