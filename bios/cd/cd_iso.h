/* Finds a file on the disc's ISO 9660 file system by its path, reading the
   volume descriptor and the directories through cd_drive.h. Like the drive
   code it keeps no variables: the caller lends a sector buffer. */
#ifndef CD_ISO_H
#define CD_ISO_H
#include <stdint.h>

#include "cd_drive.h"

typedef struct {
    uint32_t lba;   /* first sector */
    uint32_t size;  /* bytes */
    uint32_t is_dir;
} cd_file;

/* Looks `path` up: an optional "cdrom:" prefix, components separated by '\'
   or '/', leading separators ignored, letters in either case, an optional
   version (";1") on the last one. `sector` is a word-aligned buffer of
   CD_SECTOR_BYTES that the search overwrites. Returns CD_OK with *out
   filled, or an error (CD_ERR_NOT_FOUND when a component is missing). */
int cd_iso_find(const char *path, cd_file *out, uint8_t *sector);

#endif
