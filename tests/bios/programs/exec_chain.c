/* A disc's boot program that loads and runs another one through the BIOS:
   Load (A0:42) of the probe and of a missing file, GetConf (A0:9D), Exec
   (A0:43) of the loaded probe, which returns, and LoadExec (A0:51) of it,
   which does not (the probe ends the run). The probe's own results land in
   [0]..[6].

   Results: [10] Load's answer, [11] the header's t_addr, [12] t_size,
   [13] pc0, [14] Load of a missing file, [15] GetConf's events, [16] threads,
   [17] stack top, [18] Exec's answer, [19] the probe's sp under Exec,
   [20] 0xC4A1 before LoadExec, [21] 0xBAD if LoadExec came back. */
#include "psx_guest.h"

typedef struct {
    uint32_t pc0, gp0, t_addr, t_size, d_addr, d_size, b_addr, b_size, s_addr, s_size;
    uint32_t sp, fp, gp, ret, base;
} exec_header;

int ob_load(const char *path, exec_header *h);
int ob_exec(exec_header *h, int argc, char **argv);
int ob_load_exec(const char *path, uint32_t stack_base, uint32_t stack_offset);
void ob_get_conf(uint32_t *events, uint32_t *threads, uint32_t *stack_top);

static exec_header s_header, s_missing;

int main(void) {
    volatile uint32_t *r = psx_guest_results;
    r[10] = (uint32_t)ob_load("cdrom:\\PROBE.EXE;1", &s_header);
    r[11] = s_header.t_addr;
    r[12] = s_header.t_size;
    r[13] = s_header.pc0;
    r[14] = (uint32_t)ob_load("cdrom:\\NONE.EXE;1", &s_missing);
    uint32_t events = 0, threads = 0, stack_top = 0;
    ob_get_conf(&events, &threads, &stack_top);
    r[15] = events;
    r[16] = threads;
    r[17] = stack_top;
    s_header.s_addr = 0x801FFC00;
    s_header.s_size = 0x40;
    r[18] = (uint32_t)ob_exec(&s_header, 2, 0);
    r[19] = r[0];
    r[20] = 0xC4A1;
    ob_load_exec("cdrom:\\PROBE.EXE;1", 0x801FFD00, 0x80);
    r[21] = 0xBAD;
    return 1;
}
