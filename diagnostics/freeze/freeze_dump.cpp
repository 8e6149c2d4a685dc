// Freeze dumps: the heartbeat's state, its ring, the debug trace rings, host
// stack samples of the emulation thread and the guest CPU, in one JSON file.
#include "diagnostics/crash/crash_trace.h"
#include "diagnostics/crash/stack_sample.h"
#include "diagnostics/freeze/freeze_state.h"
#include "diagnostics/traces/diag_peek.h"
#include "diagnostics/traces/diag_text.h"
#include "diagnostics/traces/diag_writer.h"
#include "platform/host_thread.h"

#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <ctime>

namespace {

std::atomic<int> s_dump_in_progress{0};
std::atomic<unsigned> s_dump_sequence{0};
std::atomic<int> s_fatal_dumping{0};
std::atomic<int> s_fatal_dumped{0};

// One set of buffers for automatic dumps (heartbeat thread) and one for the
// fatal dump, so a fatal dump that cannot wait never shares a buffer. The
// fatal dump also keeps its reading and its copy of the ring here (it may run
// on a signal stack).
struct DumpBuffers {
    char stream[65536];
    char cpu[6144];
    char head[4096];
    FreezeReading reading;
    HeartbeatRing ring;
};
DumpBuffers s_auto_buffers, s_fatal_buffers;

constexpr int kFatalWaitMs = 2000;

// The debug server's trace rings exist only once it has started, which this
// build never does: each section is an empty array.
const char *const kRingSections[] = {"wtrace_all",   "wtrace",        "frame_history", "sio_pc_trace",
                                     "thread_trace", "restore_trace", "fn_entry",      "dirty_block"};

void write_header(DiagWriter *w, const FreezeReading &r, int kind, char *head, size_t head_size) {
    DiagText t{head, head_size, 0};
    freeze_format_head(&t, r, 0);
    freeze_format_dirty(&t, r);
    freeze_format_tcp_bail(&t, r);
    diag_writer_put(w, head, t.pos);
    // No presentation layer in this build: nothing was slow, vsync was never turned off.
    diag_writer_printf(w, "  \"present_slow_count\":0,\n  \"present_vsync_disabled\":0,\n");
    diag_writer_printf(w, "  \"wedge_kind\":%d,\n  \"wedge_kind_name\":\"%s\",\n", kind, freeze_kind_name(kind));
    diag_writer_printf(w,
                       "  \"caps\":{\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                       "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
}

void write_ring(DiagWriter *w, const HeartbeatRing &ring) {
    diag_writer_printf(w, "  \"heartbeat_ring\":[\n");
    char line[512];
    for (int i = 0; i < ring.count; i++)
        if (freeze_format_ring_line(line, sizeof line, ring, i)) diag_writer_printf(w, "%s", line);
    diag_writer_printf(w, "  ],\n");
}

void write_stacks(DiagWriter *w, int stack_samples) {
    diag_writer_printf(w, "  \"main_stack\":");
    if (stack_samples == 1)
        stack_sample_write_json(w);
    else
        diag_writer_printf(w, "[]");
    diag_writer_printf(w, ",\n  \"main_stack_samples\":[");
    long self = psx_host_thread_id();
    if (stack_samples == 8 && stack_sample_target_tid() != self) {
        for (int i = 0; i < 8; i++) {
            if (i) diag_writer_printf(w, ",");
            stack_sample_write_json(w);
            struct timespec ts {
                0, 2 * 1000 * 1000
            };
            nanosleep(&ts, nullptr);
        }
    }
    diag_writer_printf(w, "]\n");
}

int write_dump(const FreezeReading &r, const HeartbeatRing &ring, int kind, int stack_samples, DumpBuffers *b) {
    unsigned n = s_dump_sequence.fetch_add(1);
    char path[128];
    if (!freeze_dump_format_path(path, sizeof path, g_freeze_backend, (long long)r.s.wall, n)) return 0;
    DiagWriter w;
    if (!diag_writer_open(&w, path, b->stream, sizeof b->stream)) return 0;
    write_header(&w, r, kind, b->head, sizeof b->head);
    write_ring(&w, ring);
    for (const char *section : kRingSections) diag_writer_printf(&w, "  \"%s\":[],\n", section);
    write_stacks(&w, stack_samples);
    hb_format_cpu_scratchpad(b->cpu, sizeof b->cpu, r.cpu);
    diag_writer_printf(&w, ",\n%s\n}\n", b->cpu);
    if (!diag_writer_close(&w)) {
        unlink(path);
        return 0;
    }
    return 1;
}

}  // namespace

int freeze_dump_format_path(char *buffer, size_t size, const char *backend, long long epoch, unsigned sequence) {
    return diag_format(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, sequence) >= 0;
}

int freeze_dump_write(const FreezeReading &r, const HeartbeatRing &ring, int kind, int stack_samples) {
    int idle = 0;
    if (!s_dump_in_progress.compare_exchange_strong(idle, 1)) return 0;
    g_freeze_last_wedge_kind.store(kind);
    int ok = write_dump(r, ring, kind, stack_samples, &s_auto_buffers);
    s_dump_in_progress.exchange(0);
    return ok;
}

void freeze_heartbeat_fatal_dump(const char *) {
    if (s_fatal_dumped.load()) return;
    int idle = 0;
    if (!s_fatal_dumping.compare_exchange_strong(idle, 1)) return;  // another thread is writing it
    // An automatic dump in progress gets a bounded time to finish, so the two
    // files do not interleave their numbering and the disk is not contended.
    for (int waited = 0; waited < kFatalWaitMs && s_dump_in_progress.load(); waited++) {
        struct timespec ts {
            0, 1000 * 1000
        };
        nanosleep(&ts, nullptr);
    }
    // The machine is read live only on the thread that runs it (or when no
    // heartbeat watches one); any other thread takes what was last published.
    DumpBuffers *b = &s_fatal_buffers;
    const long watched = stack_sample_target_tid();
    if (watched == 0 || watched == psx_host_thread_id())
        freeze_take_reading(&b->reading);
    else
        freeze_read_published(&b->reading);
    freeze_ring_copy(&b->ring);
    g_freeze_last_wedge_kind.store(FREEZE_KIND_FATAL);
    if (write_dump(b->reading, b->ring, FREEZE_KIND_FATAL, 0, b)) s_fatal_dumped.store(1);
    s_fatal_dumping.store(0);
}

void hb_format_cpu_scratchpad(char *buffer, size_t size, const FreezeCpuCopy &c) {
    DiagText t{buffer, size, 0};
    if (size) buffer[0] = 0;
    diag_text_appendf(&t,
                      "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                      "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                      c.pc, c.hi, c.lo, c.sr, c.cause, c.epc, c.sr & 1, (c.sr >> 10) & 1);
    for (int i = 0; i < 32; i++) diag_text_appendf(&t, "%s\"0x%08X\"", i ? "," : "", c.gpr[i]);
    diag_text_appendf(&t, "]},\n  \"scratchpad\":\"");
    if (c.has_scratchpad) {
        // Digits stop when the buffer is nearly full; the closing text still fits.
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE && t.pos + 1024 < t.cap; i++)
            diag_text_append_hex_bytes(&t, c.scratchpad + i, 1);
    }
    diag_text_appendf(&t, "\",\n  \"ram_peeks\":{");
    diag_append_register_peek_copies(&t, c.peeks);
    diag_text_appendf(&t, "}");
}
