/* The kernel's file functions on the "cdrom:" device: open, lseek, read,
   write, close (A0 0x00-0x04, B0 0x32-0x36) and the directory search
   firstfile/nextfile (B0 0x42, 0x43), over the drive and ISO 9660 library.
   Handles 0 and 1 are the TTY (reads give nothing, writes go to it); the
   others are numbered 2 to 15. The disc is read-only.

   Results follow the console's documented interface: a handle or -1 from
   open, the new position or -1 from lseek, the bytes moved or -1 from read
   and write, the handle or -1 from close, the entry or 0 from the search.
   A position may lie past the end of the file (reading there gives 0
   bytes); a sector the drive cannot deliver fails the read with -1 and
   leaves the position where it was. */
#include "kernel_files.h"

#include "cd_iso.h"
#include "kernel.h"

#define OPEN_WRITE 0x0002u
#define OPEN_CREATE 0x0200u
#define SEEK_SET 0
#define SEEK_CUR 1
#define TTY_HANDLES 2
#define ATTR_DIRECTORY 0x10u
#define SEARCH_FOLDER_MAX 128 /* the folder part of a search pattern */

typedef struct {
    uint32_t in_use, lba, size, pos;
} ob_file;

typedef struct {
    uint32_t active, lba, size, offset;
    char pattern[OB_SEARCH_PATTERN_MAX];
} ob_search;

static ob_file *file_of(int fd) {
    if (fd < TTY_HANDLES || fd >= OB_FILE_COUNT) return 0;
    ob_file *f = (ob_file *)(OB_FILES + (uint32_t)fd * OB_FILE_BYTES);
    return f->in_use ? f : 0;
}

/* The path after "cdrom:" (any case), or 0 for another device. */
static const char *cdrom_path(const char *name) {
    static const char kDevice[6] = {'c', 'd', 'r', 'o', 'm', ':'};
    if (!name) return 0;
    for (int i = 0; i < 6; ++i)
        if (!name[i] || (name[i] | 0x20) != kDevice[i]) return 0;
    return name + 6;
}

int ob_file_open(const char *name, uint32_t mode) {
    const char *path = cdrom_path(name);
    if (!path || (mode & (OPEN_WRITE | OPEN_CREATE))) return -1;
    cd_file found;
    if (cd_drive_set_data_mode() != CD_OK || cd_iso_find(path, &found, (uint8_t *)OB_LOAD_SECTOR) != CD_OK ||
        found.is_dir)
        return -1;
    for (int fd = TTY_HANDLES; fd < OB_FILE_COUNT; ++fd) {
        ob_file *f = (ob_file *)(OB_FILES + (uint32_t)fd * OB_FILE_BYTES);
        if (f->in_use) continue;
        f->in_use = 1;
        f->lba = found.lba;
        f->size = found.size;
        f->pos = 0;
        return fd;
    }
    return -1;
}

int ob_file_lseek(int fd, int32_t offset, int whence) {
    ob_file *f = file_of(fd);
    if (!f || (whence != SEEK_SET && whence != SEEK_CUR)) return -1;
    const uint32_t base = whence == SEEK_CUR ? f->pos : 0;
    /* Neither before the start nor beyond what a position can say. */
    if (offset < 0 ? 0u - (uint32_t)offset > base : (uint32_t)offset > 0x7FFFFFFFu - base) return -1;
    f->pos = base + (uint32_t)offset;
    return (int)f->pos;
}

/* Copies [at, at + count) of the file to `out`: whole sectors straight in
   when `out` is word-aligned, the rest through the kernel's sector buffer. */
static int read_span(const ob_file *f, uint32_t at, uint32_t count, uint8_t *out) {
    uint8_t *bounce = (uint8_t *)OB_LOAD_SECTOR;
    while (count) {
        const uint32_t lba = f->lba + at / CD_SECTOR_BYTES, offset = at % CD_SECTOR_BYTES;
        uint32_t take;
        int r;
        if (!offset && count >= CD_SECTOR_BYTES && !((uint32_t)out & 3)) {
            const uint32_t sectors = count / CD_SECTOR_BYTES;
            take = sectors * CD_SECTOR_BYTES;
            r = cd_drive_read(lba, sectors, out);
        } else {
            take = CD_SECTOR_BYTES - offset < count ? CD_SECTOR_BYTES - offset : count;
            r = cd_drive_read(lba, 1, bounce);
            if (r == CD_OK) ob_memcpy(out, bounce + offset, take);
        }
        if (r != CD_OK) return r;
        at += take;
        out += take;
        count -= take;
    }
    return CD_OK;
}

int ob_file_read(int fd, void *dst, int32_t length) {
    if (fd >= 0 && fd < TTY_HANDLES) return 0; /* no TTY input here */
    ob_file *f = file_of(fd);
    if (!f || length < 0 || !dst) return -1;
    if (f->pos >= f->size || !length) return 0;
    const uint32_t left = f->size - f->pos;
    const uint32_t count = (uint32_t)length < left ? (uint32_t)length : left;
    if (cd_drive_set_data_mode() != CD_OK || read_span(f, f->pos, count, (uint8_t *)dst) != CD_OK) return -1;
    f->pos += count;
    return (int)count;
}

int ob_file_write(int fd, const void *src, int32_t length) {
    if (fd < 0 || fd >= TTY_HANDLES || length < 0 || !src) return -1; /* the disc cannot be written */
    const char *p = (const char *)src;
    for (int32_t i = 0; i < length; ++i) ob_putchar(p[i]);
    return length;
}

int ob_file_close(int fd) {
    ob_file *f = file_of(fd);
    if (!f) return -1;
    f->in_use = 0;
    return fd;
}

/* ---- the directory search ---- */

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* Whether a folder path names more than the root. */
static int below_root(const char *folder) {
    for (; *folder; ++folder)
        if (*folder != '\\' && *folder != '/') return 1;
    return 0;
}

/* Whether `name` (length n) matches `pattern` (NUL-ended): '?' takes one
   character, '*' any run, letters in either case. */
static int matches(const char *pattern, const char *name, int n) {
    if (!*pattern) return n == 0;
    if (*pattern == '*') {
        for (int skip = 0; skip <= n; ++skip)
            if (matches(pattern + 1, name + skip, n - skip)) return 1;
        return 0;
    }
    return n > 0 && (*pattern == '?' || upper(*pattern) == upper(*name)) && matches(pattern + 1, name + 1, n - 1);
}

/* The name without its version (";1") and without the dot ISO 9660 writes
   after a name that has no extension. */
static int bare_length(const char *name) {
    int n = 0;
    while (name[n] && name[n] != ';') ++n;
    if (n > 0 && name[n - 1] == '.') --n;
    return n;
}

/* The next entry of the search that matches, into `out`; 0 at the end. */
static ob_dirent *search_next(ob_dirent *out) {
    ob_search *s = (ob_search *)OB_SEARCH;
    if (!s->active || !out) return 0;
    const cd_file dir = {s->lba, s->size, 1};
    cd_entry e;
    uint32_t loaded = 0xFFFFFFFFu; /* the sector buffer may hold anything between calls */
    while (cd_iso_next_entry(&dir, &s->offset, &e, (uint8_t *)OB_LOAD_SECTOR, &loaded) == CD_OK) {
        if (e.is_self_or_parent || !matches(s->pattern, e.name, bare_length(e.name))) continue;
        ob_memset(out, 0, sizeof *out);
        ob_strncpy(out->name, e.name, sizeof out->name - 1);
        out->attr = e.is_dir ? ATTR_DIRECTORY : 0;
        out->size = e.size;
        out->head = e.lba;
        return out;
    }
    s->active = 0;
    return 0;
}

ob_dirent *ob_first_file(const char *pattern, ob_dirent *out) {
    ob_search *s = (ob_search *)OB_SEARCH;
    s->active = 0;
    const char *path = cdrom_path(pattern);
    if (!path || !out || cd_drive_set_data_mode() != CD_OK) return 0;
    /* The folder part names where to look; the last part is the pattern. */
    const char *last = path;
    for (const char *p = path; *p; ++p)
        if (*p == '\\' || *p == '/') last = p + 1;
    const int pattern_length = bare_length(last);
    if (pattern_length == 0 || pattern_length >= OB_SEARCH_PATTERN_MAX) return 0;
    cd_file dir;
    uint8_t *sector = (uint8_t *)OB_LOAD_SECTOR;
    char folder[SEARCH_FOLDER_MAX];
    const int folder_length = (int)(last - path);
    if (folder_length >= SEARCH_FOLDER_MAX) return 0;
    ob_memcpy(folder, path, (uint32_t)folder_length);
    folder[folder_length] = 0;
    int r = cd_iso_root(&dir, sector);
    if (r == CD_OK && below_root(folder)) r = cd_iso_find(folder, &dir, sector);
    if (r != CD_OK || !dir.is_dir) return 0;
    s->lba = dir.lba;
    s->size = dir.size;
    s->offset = 0;
    ob_memcpy(s->pattern, last, (uint32_t)pattern_length);
    s->pattern[pattern_length] = 0;
    s->active = 1;
    return search_next(out);
}

ob_dirent *ob_next_file(ob_dirent *out) { return cd_drive_set_data_mode() == CD_OK ? search_next(out) : 0; }

/* ---- the kernel's CD-ROM calls ---- */

int ob_cd_init(void) { return cd_drive_init() == CD_OK; }

int ob_cd_get_lbn(const char *name) {
    cd_file f;
    if (!name || cd_drive_set_data_mode() != CD_OK || cd_iso_find(name, &f, (uint8_t *)OB_LOAD_SECTOR) != CD_OK)
        return -1;
    return (int)f.lba;
}

int ob_cd_read_sector(int count, int sector, void *buffer) {
    if (count < 0 || sector < 0 || !buffer || ((uint32_t)buffer & 3)) return -1;
    if (cd_drive_set_data_mode() != CD_OK || cd_drive_read((uint32_t)sector, (uint32_t)count, buffer) != CD_OK)
        return -1;
    return count;
}

int ob_cd_get_status(void) {
    uint8_t stat;
    return cd_drive_get_stat(&stat) == CD_OK ? stat : -1;
}
