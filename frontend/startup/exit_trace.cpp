/*
 * Dumps the guest's last state as one JSON object: final registers, then the newest trace entries,
 * then a window of stack words. write_exit_trace prints the keys and brackets, while write_tail
 * and write_stack print only array elements, so the calls must keep this order for the result to
 * parse.
 */
#include "frontend/startup/exit_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "diagnostics/traces/fntrace_ring.h"
#include "runtime/cpu_state.h"

namespace {

constexpr uint64_t kTailEntries = 128;
constexpr uint32_t kStackWords = 40;

// A symbolic link planted under the trace's name must not redirect the write.
FILE *open_no_follow(const std::filesystem::path &path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *f = fdopen(fd, "wb");
    // fdopen owns the descriptor only when it succeeds, so a failure has to close it here.
    if (!f) close(fd);
    return f;
}

void write_tail(FILE *f) {
    // With g_fntrace_seq at 5 this prints entries 0 to 4, at 1000 entries 872 to 999. The min also
    // keeps the subtraction below from wrapping.
    const uint64_t n = std::min<uint64_t>(g_fntrace_seq, kTailEntries);
    for (uint64_t seq = g_fntrace_seq - n; seq < g_fntrace_seq; seq++) {
        const FntraceEntry e = fntrace_ring_at(seq);
        fprintf(f,
                "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                static_cast<unsigned long long>(seq), e.frame, e.target, e.ra, e.sp, e.a0, e.a1,
                seq + 1 < g_fntrace_seq ? "," : "");
    }
}

void write_stack(FILE *f, const CPUState &cpu) {
    // Starts 16 words below the stack pointer: 0x801FFF00 gives 0x801FFEC0 to 0x801FFF5C. The mask
    // rounds an unaligned pointer down to a word.
    const uint32_t base = (cpu.r[29] - 64) & 0xFFFFFFFCu;
    for (uint32_t i = 0; i < kStackWords; i++) {
        const uint32_t addr = base + 4 * i;
        const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0;
        fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val, i + 1 < kStackWords ? "," : "");
    }
}

}  // namespace

bool write_exit_trace(const std::filesystem::path &path, const CPUState &cpu) {
    FILE *f = open_no_follow(path);
    if (!f) return false;
    fprintf(f,
            "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
            "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
            cpu.pc, cpu.r[31], cpu.r[29], static_cast<unsigned long long>(g_fntrace_seq));
    write_tail(f);
    fputs("  ],\n  \"stack\": [\n", f);
    write_stack(f, cpu);
    fputs("  ]\n}\n", f);
    // Buffered output may fail only at this close, so its result decides the return value.
    return fclose(f) == 0;
}
