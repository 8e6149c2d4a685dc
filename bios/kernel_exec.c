/* Executables from the disc: Load (A0:42) reads a PS-X EXE's text to its
   address and fills an exec header, Exec (A0:43, kernel_exec_entry.S) runs a
   loaded header, LoadExec (A0:51) does both with a stack of the caller's
   choosing. The disc boot loads its BOOT file the same way. */
#include "cd_iso.h"
#include "kernel.h"

#define EXE_HEADER_BYTES 2048
#define EXE_FIELDS 0x10         /* pc0 and the words after it */
#define PROGRAM_RAM_LO 0x10000u /* below: the kernel, its variables and stacks */
#define RAM_BYTES 0x200000u

/* Whether [address, +size) lies in RAM above the kernel's 64 KiB (any of
   the segments RAM is seen through). */
static int in_program_ram(uint32_t address, uint32_t size) {
    const uint32_t segment = address >> 29;
    if (segment != 0 && segment != 4 && segment != 5) return 0;
    const uint32_t physical = address & 0x1FFFFFFFu;
    return physical >= PROGRAM_RAM_LO && physical <= RAM_BYTES && size <= RAM_BYTES - physical;
}

static int is_exe_magic(const uint8_t *p) {
    static const char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
    for (int i = 0; i < 8; ++i)
        if (p[i] != (uint8_t)kMagic[i]) return 0;
    return 1;
}

static int load_error(int cd_result) {
    if (cd_result == CD_ERR_NOT_FOUND || cd_result == CD_ERR_BAD_PATH) return OB_BOOT_ERR_NO_FILE;
    if (cd_result == CD_ERR_NOT_ISO) return OB_BOOT_ERR_NOT_ISO;
    return OB_BOOT_ERR_DRIVE;
}

/* Reads the text after the header: whole sectors straight to their place,
   a last partial sector through the sector buffer so nothing past the text
   is written. */
static int read_text(uint32_t lba, const ob_exec_header *h, uint8_t *sector) {
    const uint32_t whole = h->t_size / CD_SECTOR_BYTES, rest = h->t_size % CD_SECTOR_BYTES;
    int r = whole ? cd_drive_read(lba, whole, (void *)h->t_addr) : CD_OK;
    if (r == CD_OK && rest) {
        r = cd_drive_read(lba + whole, 1, sector);
        if (r == CD_OK) ob_memcpy((void *)(h->t_addr + whole * CD_SECTOR_BYTES), sector, rest);
    }
    return r;
}

int ob_load_file(const char *path, ob_exec_header *h) {
    uint8_t *sector = (uint8_t *)OB_LOAD_SECTOR;
    cd_file f;
    int r = cd_drive_init(); /* the caller may have left another mode set */
    if (r == CD_OK) r = cd_iso_find(path, &f, sector);
    if (r != CD_OK) return load_error(r);
    if (f.is_dir) return OB_BOOT_ERR_NO_FILE;
    if (f.size < 8) return OB_BOOT_ERR_NOT_EXE;
    r = cd_drive_read(f.lba, 1, sector);
    if (r != CD_OK) return load_error(r);
    if (!is_exe_magic(sector)) return OB_BOOT_ERR_NOT_EXE;
    if (f.size < EXE_HEADER_BYTES) return OB_BOOT_ERR_TRUNCATED;
    ob_memset(h, 0, sizeof *h);
    ob_memcpy(h, sector + EXE_FIELDS, 10 * sizeof(uint32_t));
    /* Text and entry where the load and the jump cannot hit the kernel. */
    if ((h->t_addr & 3) || !in_program_ram(h->t_addr, h->t_size) || (h->pc0 & 3) || !in_program_ram(h->pc0, 4))
        return OB_BOOT_ERR_RANGE;
    if (f.size - EXE_HEADER_BYTES < h->t_size) return OB_BOOT_ERR_TRUNCATED;
    r = read_text(f.lba + 1, h, sector);
    if (r != CD_OK) return load_error(r);
    ob_flush_cache();
    return 0;
}

const char *ob_load_error_text(int code) {
    switch (code) {
        case 0: return "loaded";
        case OB_BOOT_ERR_NOT_ISO: return "the disc has no ISO 9660 file system";
        case OB_BOOT_ERR_NO_FILE: return "no such file on the disc";
        case OB_BOOT_ERR_NOT_EXE: return "not a PS-X EXE";
        case OB_BOOT_ERR_TRUNCATED: return "the file is shorter than its header says (truncated)";
        case OB_BOOT_ERR_RANGE: return "its text or entry lies outside program RAM";
        default: return "the CD-ROM drive failed";
    }
}

int ob_load(const char *path, ob_exec_header *h) { return ob_load_file(path, h) == 0; }

/* Exec clears the zero-initialised region only where it cannot hit the kernel. */
void ob_exec_clear_bss(const ob_exec_header *h) {
    if (h->b_size && in_program_ram(h->b_addr, h->b_size)) ob_memset((void *)h->b_addr, 0, h->b_size);
}

/* The caller's interrupt handlers may lie in the RAM the new program
   overwrites: interrupts stay off from here on, as at boot, until the new
   program turns them on. */
static void interrupts_off(void) {
    const uint32_t sr = ob_read_sr() & ~1u;
    __asm__ volatile("mtc0 %0, $12\n\tnop" : : "r"(sr));
}

int ob_load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset) {
    ob_exec_header *h = (ob_exec_header *)OB_BOOT_EXEC;
    interrupts_off();
    const int r = ob_load_file(path, h);
    if (r) {
        ob_printf("LoadExec %s: %s\n", path, ob_load_error_text(r));
        return 0;
    }
    if (stack_base) {
        h->s_addr = stack_base;
        h->s_size = stack_offset;
    }
    return ob_exec(h, 1, 0);
}
