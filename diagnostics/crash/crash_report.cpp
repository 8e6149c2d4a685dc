// The run report: one JSON document that says why and how the process ended.
// Built in a static buffer with the async-signal-safe formatter, because the
// fault and abort handlers write it too.
#include "diagnostics/crash/crash_host.h"
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/server/debug_cpu.h"
#include "diagnostics/traces/diag_memory.h"
#include "diagnostics/traces/diag_peek.h"
#include "diagnostics/traces/diag_text.h"
#include "runtime/cpu_state.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_services.h"
#include "runtime/psx_dispatch_entry.h"

#include <unistd.h>
#include <cstring>
#include <ctime>

namespace {

// A relative path: the report lands in the process's current directory, and each dump replaces the
// one before.
constexpr const char *kReportFile = "psx_last_run_report.json";
constexpr size_t kReportBytes = 8 * 1024 * 1024;
// The date and time are those of this file's own compilation, so rebuilding other files leaves
// them unchanged.
constexpr const char *kBuild = "psxtovrel 0.1 " __DATE__ " " __TIME__;

// Static because the report is far larger than the 256 KiB alternate stack the fault handlers run
// on. Each dump starts again at its beginning.
char s_report[kReportBytes];
char s_profile[49152];

// Writes the report so far; `tail` closes the document without moving the position.
void write_file(DiagText *t, const char *tail) {
    size_t keep = t->pos;
    diag_text_appendf(t, "%s", tail);
    diag_file_replace(kReportFile, t->buf, t->pos);
    // Rewinding drops the tail from the buffer, so the next section continues where the open
    // document stopped.
    t->pos = keep;
    t->buf[keep] = 0;
}

// Opens the root object and leaves it open. Like the other sections before the tails, it ends with
// a comma, so another member has to follow.
void header(DiagText *t, const char *reason) {
    char esc[400];
    diag_escape(esc, sizeof esc, reason, 381, 0);
    diag_text_appendf(t, "{\n");
    // An empty reason is written as "(unknown)".
    diag_text_appendf(t, "  \"reason\": \"%s\",\n", esc[0] ? esc : "(unknown)");
    diag_text_appendf(t, "  \"exit_origin\": \"%s\",\n", psx_crash_trace_exit_origin());
    // No overlay auto-compiler in this build: never degraded.
    diag_text_appendf(t, "  \"autocompile_degraded\": 0,\n  \"autocompile_degraded_reason\": \"\",\n");
    diag_text_appendf(t, "  \"build\": \"%s\",\n", kBuild);
    char when[21];
    diag_utc_text(when, (int64_t)time(nullptr));
    diag_text_appendf(t, "  \"timestamp\": \"%s\",\n", when);
    diag_text_appendf(t, "  \"frame\": %llu,\n", (unsigned long long)s_frame_count);
    diag_text_appendf(t, "  \"dispatch_depth\": %d,\n", g_psx_dispatch_depth);
    diag_text_appendf(t, "  \"last_func_addr\": \"0x%08X\",\n", g_debug_current_func_addr);
    diag_text_appendf(t, "  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);
    // The interpreter keeps no record of unsupported instructions yet: all zero.
    diag_text_appendf(
        t,
        "  \"interp_unsupported\": {\n    \"midblock_count\": 0,\n    \"pc\": \"0x00000000\",\n"
        "    \"insn\": \"0x00000000\",\n    \"reason\": \"(none)\",\n    \"block_entry\": \"0x00000000\",\n"
        "    \"entry_ra\": \"0x00000000\",\n    \"entry_sp\": \"0x00000000\",\n"
        "    \"insns_into_block\": 0\n  },\n");
}

void cpu_section(DiagText *t) {
    // Before a CPU is attached the key is still written, with null as its value, so the document
    // keeps its shape.
    const CPUState *c = debug_cpu_ptr;
    if (!c) {
        diag_text_appendf(t, "  \"cpu\": null,\n");
        return;
    }
    // Coprocessor 0 registers 12, 13 and 14 are the status, cause and exception PC. From the
    // status word, bit 0 is the current interrupt enable and bit 10 the mask bit for the hardware
    // interrupt line: 0x00000401 gives iec 1 and im2 1.
    uint32_t sr = c->cop0[12];
    diag_text_appendf(t,
                      "  \"cpu\": {\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                      "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                      c->pc, c->hi, c->lo, sr, c->cop0[13], c->cop0[14], sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; i++) diag_text_appendf(t, "%s\"0x%08X\"", i ? "," : "", c->r[i]);
    diag_text_appendf(t, "]},\n");
}

void peeks_section(DiagText *t) {
    // The register peeks come first in this object, and the scratchpad member adds its own leading
    // comma. The peeks must therefore write at least one member for the JSON to stay valid.
    diag_text_appendf(t, "  \"ram_peeks\": {");
    diag_append_register_peeks(t, debug_cpu_ptr);
    diag_text_appendf(t, ",\"scratchpad\":");
    // The whole scratchpad: 1024 bytes from guest address 0x1F800000.
    diag_append_peek(t, 0x1F800000, 1024);
    diag_text_appendf(t, "},\n");
}

void overlay_section(DiagText *t) {
    // No overlay loader in this build: nothing is loaded, loads are allowed.
    diag_text_appendf(t,
                      "  \"overlay_loader\": {\n    \"inprogress\": \"0x00000000\",\n    \"load_freeze\": 0,\n"
                      "    \"resimulating\": 0,\n    \"loads_allowed\": 1,\n    \"active\": 0,\n"
                      "    \"valid_count\": 0,\n    \"regions_checked\": 0,\n    \"registered\": 0,\n"
                      "    \"last_crc\": \"0x00000000\",\n    \"last_file_found\": 0,\n    \"loads\": 0,\n"
                      "    \"invalidations\": 0,\n    \"revalidations\": 0,\n    \"stale_blocked\": 0,\n"
                      "    \"disp_native\": 0,\n    \"disp_interp\": 0\n  },\n");
    // No recursion guard or recent-function ring feeds these yet.
    diag_text_appendf(t, "  \"recursion_func\": \"0x00000000\",\n");
    diag_text_appendf(t, "  \"recent_fn\": {\"total\":0,\"count\":0,\"addrs\":[]},\n");
    // The profile is itself a JSON object, so it goes in unquoted. When no text was produced the
    // key is left out.
    if (ce_profile_json(s_profile, sizeof s_profile) > 0) diag_text_appendf(t, "  \"ce_profile\": %s,\n", s_profile);
}

// Writes the last members of the root object. The final one ends without a comma, because the
// caller's closing brace follows it directly; a new section belongs before it.
void tails(DiagText *t) {
    diag_text_appendf(t, "  \"dispatch_tail\": {\"total\":0,\"count\":0,\"addrs\":[]},\n");
    // Read once, so the printed count and the loop agree even if the total changes meanwhile.
    uint64_t total = crash_trace_unknown_seq_get();
    // At most the newest 50 records, far fewer than the 65536 the ring holds. A total of 120
    // prints sequence numbers 70 to 119, and a total of 3 prints 0 to 2.
    uint64_t count = total < 50 ? total : 50;
    diag_text_appendf(t, "  \"unknown_dispatch_tail\": {\"total\":%llu,\"count\":%llu,\"entries\":[",
                      (unsigned long long)total, (unsigned long long)count);
    for (uint64_t s = total - count; s < total; s++) {
        UnknownDispatchRecord r;
        crash_trace_unknown_get(&r, s);
        // The comma goes before each record except the first, which is the one numbered total -
        // count.
        diag_text_appendf(t,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                          "\"a1\":\"0x%08X\",\"frame\":%u}",
                          s == total - count ? "" : ",", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1,
                          r.frame);
    }
    diag_text_appendf(t, "]},\n");
    // No dirty-RAM block log in this build.
    diag_text_appendf(t, "  \"dirty_block_tail\": {\"total\":0,\"count\":0,\"entries\":[]}\n");
}

}  // namespace

// Returns the text's length, which overlay_section tests before adding the profile to the report.
int ce_profile_json(char *buffer, size_t size) {
    // No collector stands behind the run profile: it is always empty.
    DiagText t{buffer, size, 0};
    if (size) buffer[0] = 0;
    diag_text_appendf(&t,
                      "{\"cur_frame\":%u,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                      "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[",
                      0xFFFFFFFFu);
    diag_text_appendf(&t, "]}");
    return (int)t.pos;
}

// Writes the file twice. The first version closes the document with a null native stack; the
// second holds the real scan and the tails. If the scan itself brings the process down, the first
// version is still a readable report. The exception is null for an abort or a normal exit, and the
// fault section is then left out.
int psx_crash_trace_dump(const char *reason, const PsxCrashException *exception) {
    DiagText t{s_report, sizeof s_report, 0};
    s_report[0] = 0;
    header(&t, reason);
    if (exception) crash_host_fault_section(&t, exception);
    cpu_section(&t);
    peeks_section(&t);
    overlay_section(&t);
    // A complete report reaches the disk before the host stack is scanned.
    write_file(&t, "  \"native_stack\": null\n}\n");
    // Overwrites the null placeholder in the buffer, since write_file moved the position back to
    // where that began.
    crash_host_native_stack_section(&t, exception);
    tails(&t);
    diag_text_appendf(&t, "}\n");
    // The result is that of this second write; the outcome of the first is not reported.
    return diag_file_replace(kReportFile, t.buf, t.pos);
}
