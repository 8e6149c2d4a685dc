/* The disc boot, run by the reset code after the shell returns: the drive is
   set up, SYSTEM.CNF read (BOOT, TCB, EVENT and STACK lines), the tables
   sized, the BOOT file loaded and entered with its stack and gp. A disc
   without SYSTEM.CNF boots PSX.EXE in its root with the default values.

   Without a disc it says so and returns (the reset code then hands over to
   address 0, where a loader may place a program). Any other failure prints
   one line on the TTY, shows it on the error screen, leaves its code in
   OB_BOOT_STATE and halts there for good: the console cannot go on without
   a program. */
#include "boot_screen.h"
#include "cd_iso.h"
#include "kernel.h"

#define CNF_MAX_BYTES 2047
/* What a SYSTEM.CNF that leaves a line out gets (the console's values). */
#define DEFAULT_TCB 4
#define DEFAULT_EVENT 0x10
#define DEFAULT_STACK 0x801FFF00u

typedef struct {
    uint32_t tcb, event, stack;
    int has_boot;
} boot_conf;

#define PSX_EXE_PATH "cdrom:\\PSX.EXE;1"

static void set_state(uint32_t state) { OB_WORD(OB_BOOT_STATE) = state; }

/* "OPENBIOS boot: [subject: ]reason" on the TTY and the screen, then the halt. */
static void __attribute__((noreturn)) fail(uint32_t state, const char *subject, const char *reason) {
    set_state(state);
    if (subject)
        ob_printf("OPENBIOS boot: %s: %s\n", subject, reason);
    else
        ob_printf("OPENBIOS boot: %s\n", reason);
    ob_boot_screen(subject, reason);
    for (;;) {}
}

static int is_blank(char c) { return c == ' ' || c == '\t'; }
static int is_line_end(char c) { return c == '\0' || c == '\n' || c == '\r'; }
static char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c; }

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = upper(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* A hexadecimal number ("0x" allowed); 0 when the text is no number. */
static int parse_hex(const char *p, uint32_t *out) {
    if (p[0] == '0' && upper(p[1]) == 'X') p += 2;
    uint32_t v = 0;
    int digits = 0;
    for (int d; (d = hex_digit(*p)) >= 0; ++p, ++digits) v = v << 4 | (uint32_t)d;
    if (!digits || digits > 8 || !(is_blank(*p) || is_line_end(*p))) return 0;
    *out = v;
    return 1;
}

/* Whether the line at p is "key = ..."; *value then points past '='. */
static int key_is(const char *p, const char *key, const char **value) {
    while (*key)
        if (upper(*p++) != *key++) return 0;
    while (is_blank(*p)) ++p;
    if (*p != '=') return 0;
    ++p;
    while (is_blank(*p)) ++p;
    *value = p;
    return 1;
}

static void number_line(const char *key, const char *value, uint32_t *out) {
    if (!parse_hex(value, out)) ob_printf("OPENBIOS: SYSTEM.CNF %s is not a hexadecimal number: default kept\n", key);
}

/* The BOOT value up to the first blank: the file name (arguments may follow). */
static int copy_boot(const char *value, char *path) {
    int n = 0;
    while (!is_blank(value[n]) && !is_line_end(value[n])) {
        if (n == OB_BOOT_PATH_MAX - 1) return 0;
        path[n] = value[n];
        ++n;
    }
    path[n] = 0;
    return n > 0;
}

static void parse_cnf(const char *text, boot_conf *c, char *path) {
    for (const char *p = text; *p;) {
        while (is_blank(*p) || *p == '\n' || *p == '\r') ++p;
        const char *v;
        if (key_is(p, "BOOT", &v)) {
            c->has_boot = copy_boot(v, path);
            if (!c->has_boot) ob_printf("OPENBIOS: SYSTEM.CNF BOOT names no file (or one too long)\n");
        } else if (key_is(p, "TCB", &v)) {
            number_line("TCB", v, &c->tcb);
        } else if (key_is(p, "EVENT", &v)) {
            number_line("EVENT", v, &c->event);
        } else if (key_is(p, "STACK", &v)) {
            number_line("STACK", v, &c->stack);
        }
        while (!is_line_end(*p)) ++p;
    }
}

/* The table sizes within what the kernel keeps room for. */
static uint32_t fit(const char *key, uint32_t value, uint32_t max) {
    if (value >= 1 && value <= max) return value;
    const uint32_t used = value < 1 ? 1 : max;
    ob_printf("OPENBIOS: SYSTEM.CNF %s %x is outside 1..%x: %x used\n", key, value, max, used);
    return used;
}

/* Finds and reads SYSTEM.CNF into the sector buffer as text; 0 when the
   disc has none. */
static int read_cnf(char *text) {
    cd_file f;
    int r = cd_iso_find("cdrom:\\SYSTEM.CNF;1", &f, (uint8_t *)text);
    if (r == CD_ERR_NOT_FOUND || (r == CD_OK && f.is_dir)) return 0;
    if (r == CD_ERR_NOT_ISO) fail(OB_BOOT_ERR_NOT_ISO, 0, "the disc has no ISO 9660 file system");
    if (r == CD_OK && f.size) r = cd_drive_read(f.lba, 1, text);
    if (r != CD_OK) fail(OB_BOOT_ERR_DRIVE, "SYSTEM.CNF cannot be read", cd_error_text(r));
    text[f.size < CNF_MAX_BYTES ? f.size : CNF_MAX_BYTES] = 0;
    return 1;
}

void ob_boot_disc(void) {
    set_state(OB_BOOT_BUSY);
    uint8_t id[8];
    int r = cd_drive_init();
    if (r == CD_OK) r = cd_drive_get_id(id);
    if (r == CD_ERR_NO_DISC) {
        ob_puts("OPENBIOS: no disc in the drive");
        set_state(OB_BOOT_NO_DISC);
        return;
    }
    if (r != CD_OK) fail(OB_BOOT_ERR_DRIVE, 0, cd_error_text(r));

    char *text = (char *)OB_LOAD_SECTOR;
    char *path = (char *)OB_BOOT_PATH;
    boot_conf c = {DEFAULT_TCB, DEFAULT_EVENT, DEFAULT_STACK, 0};
    const int has_cnf = read_cnf(text);
    if (has_cnf) {
        parse_cnf(text, &c, path);
        if (!c.has_boot) fail(OB_BOOT_ERR_NO_BOOT, 0, "SYSTEM.CNF has no usable BOOT line");
    } else {
        ob_strcpy(path, PSX_EXE_PATH);
    }
    ob_set_conf(fit("EVENT", c.event, OB_CONF_ECB_MAX), fit("TCB", c.tcb, OB_CONF_TCB_MAX), c.stack);

    ob_printf("OPENBIOS: booting %s\n", path);
    ob_exec_header *h = (ob_exec_header *)OB_BOOT_EXEC;
    r = ob_load_file(path, h);
    if (r == OB_BOOT_ERR_NO_FILE && !has_cnf) fail(OB_BOOT_ERR_NO_CNF, 0, "no SYSTEM.CNF and no PSX.EXE on the disc");
    if (r) fail((uint32_t)r, path, ob_load_error_text(r));
    h->s_addr = c.stack;
    h->s_size = 0;
    set_state(OB_BOOT_STARTED);
    ob_exec(h, 1, 0);
}
