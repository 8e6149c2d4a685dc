/* Finds a file on the disc's ISO 9660 file system by its path, reading the
   volume descriptor and the directories through cd_drive.h. Like the drive
   code it keeps no variables: the caller lends a sector buffer. */
#ifndef CD_ISO_H
#define CD_ISO_H
#include <stdint.h>

#include "cd_drive.h"

typedef struct {
    uint32_t lba;  /* first sector */
    uint32_t size; /* bytes */
    uint32_t is_dir;
} cd_file;

/* One record of a directory. */
typedef struct {
    char name[32]; /* as recorded ("NAME.EXT;1"), cut to 31 characters */
    uint32_t lba, size, is_dir;
    uint32_t is_self_or_parent; /* the "." and ".." records */
} cd_entry;

/* The root directory of the disc's ISO 9660 file system (from the primary
   volume descriptor); CD_ERR_NOT_ISO without one. */
int cd_iso_root(cd_file *out, uint8_t *sector);

/* The record of `dir` at or after byte *offset into it: CD_OK with *out
   filled and *offset past the record, CD_ERR_NOT_FOUND after the last.
   `sector` is the caller's buffer; *loaded (set it to 0xFFFFFFFF first)
   tells which of dir's sectors it holds, so a walk reads each once. */
int cd_iso_next_entry(const cd_file *dir, uint32_t *offset, cd_entry *out, uint8_t *sector, uint32_t *loaded);

/* Looks `path` up: an optional "cdrom:" prefix, components separated by '\'
   or '/', leading separators ignored, letters in either case, an optional
   version (";1") on the last one. `sector` is a word-aligned buffer of
   CD_SECTOR_BYTES that the search overwrites. Returns CD_OK with *out
   filled, or an error (CD_ERR_NOT_FOUND when a component is missing). */
int cd_iso_find(const char *path, cd_file *out, uint8_t *sector);

#endif
