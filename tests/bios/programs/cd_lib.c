/* The BIOS's CD-ROM library compiled into a program, as a game would use it:
   drive set-up, the disc's id, path lookups of every form and a file read
   through DMA channel 3, all by polling.

   Results: [0] cd_drive_init, [1] cd_drive_get_id, [2] id bytes 0-3,
   [3] the lookup of "cdrom:\SUB\DEEP\FILE.BIN;1", [4] its LBA, [5] its size,
   [6] the read of its sectors, [7] the sum of its bytes, [8] the lookup of
   "/sub/deep/file.bin" (no device, no version, lower case), [9] its LBA,
   [10] "TOP.TXT;1" [11] its size, [12] a missing file, [13] a file used as a
   folder ("TOP.TXT\X"), [14] a missing folder, [15] an empty path ("cdrom:\"),
   [16] the folder "SUB" (is_dir). main returns 0. */
#include "cd_iso.h"
#include "psx_guest.h"

#define MAX_SECTORS 4

static uint8_t s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));
static uint8_t s_data[MAX_SECTORS * CD_SECTOR_BYTES] __attribute__((aligned(4)));

int main(void) {
    volatile uint32_t *r = psx_guest_results;
    r[0] = (uint32_t)cd_drive_init();
    uint8_t id[8] = {0};
    r[1] = (uint32_t)cd_drive_get_id(id);
    r[2] = id[0] | id[1] << 8 | id[2] << 16 | (uint32_t)id[3] << 24;

    cd_file f = {0, 0, 0};
    r[3] = (uint32_t)cd_iso_find("cdrom:\\SUB\\DEEP\\FILE.BIN;1", &f, s_sector);
    r[4] = f.lba;
    r[5] = f.size;
    const uint32_t sectors = (f.size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES;
    if (r[3] == CD_OK && sectors <= MAX_SECTORS) {
        r[6] = (uint32_t)cd_drive_read(f.lba, sectors, s_data);
        uint32_t sum = 0;
        for (uint32_t i = 0; i < f.size; ++i) sum += s_data[i];
        r[7] = sum;
    }

    cd_file g = {0, 0, 0};
    r[8] = (uint32_t)cd_iso_find("/sub/deep/file.bin", &g, s_sector);
    r[9] = g.lba;
    r[10] = (uint32_t)cd_iso_find("TOP.TXT;1", &g, s_sector);
    r[11] = g.size;
    r[12] = (uint32_t)cd_iso_find("cdrom:\\SUB\\NONE.BIN;1", &g, s_sector);
    r[13] = (uint32_t)cd_iso_find("TOP.TXT\\X", &g, s_sector);
    r[14] = (uint32_t)cd_iso_find("cdrom:\\NODIR\\FILE.BIN;1", &g, s_sector);
    r[15] = (uint32_t)cd_iso_find("cdrom:\\", &g, s_sector);
    g.is_dir = 0;
    if (cd_iso_find("cdrom:SUB", &g, s_sector) == CD_OK) r[16] = g.is_dir;
    return 0;
}
