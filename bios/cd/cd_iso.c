/* ISO 9660 path lookup (see cd_iso.h). The primary volume descriptor at
   sector 16 gives the root directory; each path component is then looked up
   in its directory, read one sector at a time (records never cross a sector
   boundary). */
#include "cd_iso.h"

#define PVD_LBA 16
#define PVD_ROOT_RECORD 156
#define REC_EXTENT 2
#define REC_SIZE 10
#define REC_FLAGS 25
#define REC_NAME_LEN 32
#define REC_NAME 33
#define REC_MIN_BYTES 34
#define FLAG_DIRECTORY 0x02
#define NAME_MAX_CHARS 64
/* Directories larger than this are taken as damaged, not searched. */
#define DIR_MAX_SECTORS 2048

static uint32_t le32(const uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int is_separator(char c) { return c == '\\' || c == '/'; }

static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

/* Length of a name without its version (";1") and without a trailing dot,
   which ISO 9660 writes for a file without an extension. */
static int bare_length(const char *name, int length) {
    int n = 0;
    while (n < length && name[n] != ';') ++n;
    if (n > 0 && name[n - 1] == '.') --n;
    return n;
}

static int same_name(const char *a, int a_length, const char *b, int b_length) {
    a_length = bare_length(a, a_length);
    b_length = bare_length(b, b_length);
    if (a_length != b_length || a_length == 0) return 0;
    for (int i = 0; i < a_length; ++i)
        if (upper(a[i]) != upper(b[i])) return 0;
    return 1;
}

int cd_iso_next_entry(const cd_file *dir, uint32_t *offset, cd_entry *out, uint8_t *sector, uint32_t *loaded) {
    const uint32_t sectors = (dir->size + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES;
    if (sectors > DIR_MAX_SECTORS) return CD_ERR_BAD_PATH;
    for (;;) {
        const uint32_t s = *offset / CD_SECTOR_BYTES, at = *offset % CD_SECTOR_BYTES;
        if (s >= sectors) return CD_ERR_NOT_FOUND;
        if (*loaded != s) {
            const int result = cd_drive_read(dir->lba + s, 1, sector);
            if (result != CD_OK) return result;
            *loaded = s;
        }
        const uint8_t *rec = sector + at;
        const uint32_t rec_length = at + REC_MIN_BYTES <= CD_SECTOR_BYTES ? rec[0] : 0;
        if (rec_length < REC_MIN_BYTES || at + rec_length > CD_SECTOR_BYTES) {
            *offset = (s + 1) * CD_SECTOR_BYTES; /* the rest of the sector is unused */
            continue;
        }
        *offset += rec_length;
        uint32_t name_length = rec[REC_NAME_LEN];
        if (REC_NAME + name_length > rec_length) continue; /* a damaged record */
        if (name_length > sizeof out->name - 1) name_length = sizeof out->name - 1;
        for (uint32_t i = 0; i < name_length; ++i) out->name[i] = (char)rec[REC_NAME + i];
        out->name[name_length] = 0;
        out->is_self_or_parent = name_length == 1 && rec[REC_NAME] <= 1;
        out->lba = le32(rec + REC_EXTENT);
        out->size = le32(rec + REC_SIZE);
        out->is_dir = (rec[REC_FLAGS] & FLAG_DIRECTORY) != 0;
        return CD_OK;
    }
}

/* Searches the directory `dir` for `name`; CD_OK with *out filled. */
static int find_in_directory(const cd_file *dir, const char *name, int length, cd_file *out, uint8_t *sector) {
    uint32_t offset = 0, loaded = 0xFFFFFFFFu;
    cd_entry e;
    int result;
    while ((result = cd_iso_next_entry(dir, &offset, &e, sector, &loaded)) == CD_OK) {
        int e_length = 0;
        while (e.name[e_length]) ++e_length;
        if (e.is_self_or_parent || !same_name(e.name, e_length, name, length)) continue;
        out->lba = e.lba;
        out->size = e.size;
        out->is_dir = e.is_dir;
        return CD_OK;
    }
    return result;
}

int cd_iso_root(cd_file *root, uint8_t *sector) {
    const int result = cd_drive_read(PVD_LBA, 1, sector);
    if (result != CD_OK) return result;
    static const char kId[5] = {'C', 'D', '0', '0', '1'};
    if (sector[0] != 1) return CD_ERR_NOT_ISO;
    for (int i = 0; i < 5; ++i)
        if (sector[1 + i] != (uint8_t)kId[i]) return CD_ERR_NOT_ISO;
    root->lba = le32(sector + PVD_ROOT_RECORD + REC_EXTENT);
    root->size = le32(sector + PVD_ROOT_RECORD + REC_SIZE);
    root->is_dir = 1;
    return CD_OK;
}

/* Skips a "cdrom:" prefix (any case). */
static const char *skip_device(const char *path) {
    static const char kDevice[6] = {'c', 'd', 'r', 'o', 'm', ':'};
    for (int i = 0; i < 6; ++i)
        if (!path[i] || (path[i] | 0x20) != kDevice[i]) return path;
    return path + 6;
}

int cd_iso_find(const char *path, cd_file *out, uint8_t *sector) {
    const char *p = skip_device(path);
    while (is_separator(*p)) ++p;
    if (!*p) return CD_ERR_BAD_PATH;
    cd_file at;
    int result = cd_iso_root(&at, sector);
    while (result == CD_OK) {
        int length = 0;
        while (p[length] && !is_separator(p[length])) ++length;
        if (length > NAME_MAX_CHARS) return CD_ERR_BAD_PATH;
        if (!at.is_dir) return CD_ERR_NOT_FOUND; /* a file named as a folder */
        result = find_in_directory(&at, p, length, &at, sector);
        p += length;
        while (is_separator(*p)) ++p;
        if (result == CD_OK && !*p) {
            *out = at;
            return CD_OK;
        }
    }
    return result;
}
