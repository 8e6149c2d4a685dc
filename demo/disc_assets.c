#include "disc_assets.h"

#include "assets/asset_format.h"
#include "assets/movie_format.h"
#include "bios.h"
#include "cd_iso.h"
#include "starfield.h"

#define SECTORS(bytes) (((bytes) + CD_SECTOR_BYTES - 1) / CD_SECTOR_BYTES)
/* Whole sectors land in RAM: each buffer holds its file's last sector whole. */
#define BUFFER(name, bytes) static uint8_t name[SECTORS(bytes) * CD_SECTOR_BYTES] __attribute__((aligned(4)))

#define FILE_BYTES(payload) (DEMO_ASSET_HEADER_BYTES + (payload))
BUFFER(s_font, FILE_BYTES(DEMO_FONT_BYTES));
BUFFER(s_cube, FILE_BYTES(DEMO_CUBE_BYTES));
BUFFER(s_tune, FILE_BYTES(DEMO_TUNE_BYTES));
BUFFER(s_movie, FILE_BYTES(DEMO_MOVIE_MAX_BYTES));
static uint8_t s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));

/* Beyond the drive library's results. */
#define WRONG_SIZE 1
#define DAMAGED 2

static uint32_t le32(const uint8_t *p) {
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* Whether a file of `size` bytes fits an asset of `capacity` (exactly, or at
   most when `at_most`); its payload's size to *payload. */
static int size_fits(uint32_t size, uint32_t capacity, int at_most, uint32_t *payload) {
    if (size < FILE_BYTES(0) || size > FILE_BYTES(capacity) || (!at_most && size != FILE_BYTES(capacity))) return 0;
    *payload = size - FILE_BYTES(0);
    return 1;
}

/* Reads a file through the drive library: found by its path, its sectors
   read whole into `buffer`. */
static int read_with_drive(const char *path, uint8_t *buffer, uint32_t capacity, int at_most, uint32_t *payload) {
    cd_file file;
    int result = cd_iso_find(path, &file, s_sector);
    if (result != CD_OK) return result;
    if (file.is_dir || !size_fits(file.size, capacity, at_most, payload)) return WRONG_SIZE;
    return cd_drive_read(file.lba, SECTORS(file.size), buffer);
}

/* Reads a file through the kernel's file functions (open, read, close), as
   most games read theirs: a read of the whole buffer answers the file's size. */
static int read_with_kernel(const char *path, uint8_t *buffer, uint32_t capacity, int at_most, uint32_t *payload) {
    char name[32] = "cdrom:";
    for (int i = 0; path[i] && i < 24; ++i) name[6 + i] = path[i];
    const int fd = bios_open(name, BIOS_OPEN_READ);
    if (fd < 0) {
        /* The kernel does not say why: the drive library's lookup does. */
        cd_file file;
        const int why = cd_iso_find(path, &file, s_sector);
        return why != CD_OK ? why : CD_ERR_DRIVE;
    }
    const int got = bios_read(fd, buffer, (int)(SECTORS(FILE_BYTES(capacity)) * CD_SECTOR_BYTES));
    bios_close(fd);
    if (got < 0) return CD_ERR_DRIVE;
    return size_fits((uint32_t)got, capacity, at_most, payload) ? CD_OK : WRONG_SIZE;
}

/* Reads one asset file with a payload of exactly `capacity` bytes (at most,
   when `at_most`) into `buffer`, its size to *payload, and checks its
   header; 0, or the drive library's error, WRONG_SIZE or DAMAGED. */
static int read_file(const char *path, uint8_t *buffer, uint32_t capacity, int at_most, int kernel, uint32_t *payload) {
    const int result = kernel ? read_with_kernel(path, buffer, capacity, at_most, payload)
                              : read_with_drive(path, buffer, capacity, at_most, payload);
    if (result != CD_OK) return result;
    const uint8_t *magic = (const uint8_t *)DEMO_ASSET_MAGIC;
    for (int i = 0; i < 4; ++i)
        if (buffer[i] != magic[i]) return DAMAGED;
    if (le32(buffer + 4) != *payload || le32(buffer + 8) != demo_asset_hash(buffer + DEMO_ASSET_HEADER_BYTES, *payload))
        return DAMAGED;
    return CD_OK;
}

static const char *reason_of(int result) {
    if (result == WRONG_SIZE) return "the file is not the size the demo expects";
    if (result == DAMAGED) return "its data is damaged (a bad or truncated disc image)";
    return cd_error_text(result);
}

int disc_assets_load(DiscAssets *out, const char **failed_path, const char **reason) {
    static const struct {
        const char *path;
        uint8_t *buffer;
        uint32_t capacity;
        int at_most, kernel;
    } files[] = {
        {"\\" DEMO_FONT_NAME ";1", s_font, DEMO_FONT_BYTES, 0, 0},
        {"\\" DEMO_CUBE_NAME ";1", s_cube, DEMO_CUBE_BYTES, 0, 0},
        {"\\" DEMO_TUNE_NAME ";1", s_tune, DEMO_TUNE_BYTES, 0, 1},
        {"\\" DEMO_MOVIE_NAME ";1", s_movie, DEMO_MOVIE_MAX_BYTES, 1, 0},
        /* The starfield's code, read to its own address (its header just below it). */
        {"\\" DEMO_STARS_NAME ";1", (uint8_t *)(STARFIELD_ADDRESS - DEMO_ASSET_HEADER_BYTES), DEMO_STARS_MAX_BYTES, 1,
         1},
    };
    int result = cd_drive_init();
    if (result != CD_OK) {
        *failed_path = "the CD-ROM drive";
        *reason = cd_error_text(result);
        return 0;
    }
    uint32_t payload[sizeof files / sizeof files[0]];
    for (uint32_t i = 0; i < sizeof files / sizeof files[0]; ++i) {
        result = read_file(files[i].path, files[i].buffer, files[i].capacity, files[i].at_most, files[i].kernel,
                           &payload[i]);
        if (result != CD_OK) {
            *failed_path = files[i].path;
            *reason = reason_of(result);
            return 0;
        }
    }
    out->font = s_font + DEMO_ASSET_HEADER_BYTES;
    out->cube_texels = (const uint16_t *)(s_cube + DEMO_ASSET_HEADER_BYTES);
    out->instrument = (const uint16_t *)(s_tune + DEMO_ASSET_HEADER_BYTES);
    out->movie = s_movie + DEMO_ASSET_HEADER_BYTES;
    out->movie_bytes = payload[3];
    return 1;
}
