/* The CD-ROM drive, driven from guest code without the kernel: commands are
   written to the drive's registers and every answer is taken by polling its
   interrupt flags, so it works with interrupts on or off and with any kernel
   (ours, the RAM test kernel, or none). Sectors come in through DMA channel 3.

   No variables of its own: the BIOS and game programs compile it in alike
   (bios/README.md says how). The caller must not take the drive's interrupts
   itself (no handler that acknowledges the drive's flags) while a call runs. */
#ifndef CD_DRIVE_H
#define CD_DRIVE_H
#include <stdint.h>

/* Results: 0 or one of these. */
#define CD_OK 0
#define CD_ERR_TIMEOUT (-1) /* the drive did not answer */
#define CD_ERR_DRIVE (-2)   /* the drive answered with an error */
#define CD_ERR_NO_DISC (-3) /* no disc in the drive, or its lid is open */
#define CD_ERR_NOT_ISO (-4) /* no ISO 9660 volume descriptor at sector 16 */
#define CD_ERR_NOT_FOUND (-5)
#define CD_ERR_BAD_PATH (-6) /* empty or over-long name, or a directory too large */

#define CD_SECTOR_BYTES 2048

/* Acknowledges anything left in the drive, turns DMA channel 3 on, resets the
   drive (Init) and sets double speed with 2048-byte sectors. */
int cd_drive_init(void);

/* Asks the drive for the disc's identification (GetID): 8 bytes into id.
   CD_ERR_NO_DISC without a disc. */
int cd_drive_get_id(uint8_t id[8]);

/* Sets the mode the reads of this library expect (double speed, 2048-byte
   sectors), for callers that may find the drive left in another mode. */
int cd_drive_set_data_mode(void);

/* The drive's status byte (GetStat). */
int cd_drive_get_stat(uint8_t *stat);

/* Reads `count` 2048-byte sectors from `lba` (0 = the first sector of the
   data track) into `buffer` (word-aligned) through DMA channel 3, then pauses
   the drive. */
int cd_drive_read(uint32_t lba, uint32_t count, void *buffer);

/* A short English text for a result code. */
const char *cd_error_text(int code);

#endif
