/*
 * Builds the host-side parts of the run report from a small table of thread stack bounds. Threads
 * enter their bounds while running normally, and the report code later looks them up by thread id.
 * For a fault, the saved machine context supplies the registers, the faulting module and a short
 * scan of the words above rsp. A longer scan follows for every report: it walks the stack in
 * chunks, keeps values that look like return addresses into the program's own code, and prints
 * them as runs and as a histogram.
 */
#include "diagnostics/crash/crash_host.h"
#include "platform/host_thread.h"

#include "diagnostics/traces/diag_memory.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>

namespace {

// One registered thread; the stack covers lo up to but not including hi. Slots are filled in order
// and not released.
struct ThreadStack {
    std::atomic<long> tid;
    uint64_t lo, hi;
};
constexpr int kMaxThreads = 16;
ThreadStack s_threads[kMaxThreads];
// Slots below this count are completely filled in, so readers can walk them without a lock.
std::atomic<int> s_thread_count{0};

// Without a context every register reads as 0, which the callers print or test as "unknown".
uint64_t greg(const ucontext_t *uc, int reg) { return uc ? (uint64_t)uc->uc_mcontext.gregs[reg] : 0; }

// The error code's bit 4 marks an instruction fetch and bit 1 a write. The fetch bit is tested
// first, because a fetch with bit 1 clear would otherwise be called a read. Other signals carry no
// such code and give "?".
const char *access_kind(const PsxCrashException *e) {
    if (e->signo != SIGSEGV || !e->context) return "?";
    uint64_t err = greg(e->context, REG_ERR);  // x86-64 page-fault error code
    if (err & 0x10) return "execute";
    return (err & 0x2) ? "write" : "read";
}

// Up to 24 return-address-like values into executable file mappings above rsp.
void stack_scan(DiagText *t, uint64_t rsp) {
    static uint64_t slots[512];
    // Rounds rsp down to an 8-byte boundary and reads at most 512 words (4096 bytes). A short read
    // lowers the count, and an rsp of 0 gives an empty list.
    size_t got = rsp ? diag_crash_safe_read(slots, rsp & ~7ull, sizeof slots) / 8 : 0;
    int entries = 0;
    diag_text_appendf(t, "\"stack_scan\": [");
    for (size_t i = 0; i < got && entries < 24; i++) {
        DiagModule m;
        uint64_t v = slots[i];
        // Small integers are dropped before the module lookup, and pointers into non-executable
        // mappings after it. What remains may still be a stale value, not a live frame.
        if (v <= 0xFFFF || !diag_module_find(v, &m) || !m.executable) continue;
        char name[520];
        diag_escape(name, sizeof name, diag_base_name(m.path), 517, 0);
        diag_text_appendf(t, "%s\n      {\"module\":\"%s\",\"offset\":\"0x%llX\"}", entries ? "," : "", name,
                          (unsigned long long)(v - m.base));
        entries++;
    }
    diag_text_appendf(t, "]");
}

// Tells whether the bytes just before v look like a call instruction, as they would for a return
// address. It reads up to six bytes below v directly, so the caller must first check that v lies
// far enough inside the program's text.
bool is_call_before(uint64_t v) {
    const uint8_t *p = (const uint8_t *)(uintptr_t)v;
    if (p[-5] == 0xE8) return true;                   // call rel32
    if (p[-6] == 0xFF && p[-5] == 0x15) return true;  // call [rip+disp32]
    if (p[-3] == 0xFF && ((p[-2] >= 0xD0 && p[-2] <= 0xD7) || (p[-2] >= 0x10 && p[-2] <= 0x17))) return true;
    if (p[-4] == 0xFF && p[-3] >= 0x50 && p[-3] <= 0x57) return true;  // call [reg+disp8]
    return false;
}

}  // namespace

// Repeated calls from one thread keep its first entry. When the bounds can't be read or all 16
// slots are taken, the thread stays unregistered and lookups for it return 0.
void crash_host_register_thread() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    long tid = psx_host_thread_id();
    int n = s_thread_count.load();
    for (int i = 0; i < n; i++)
        if (s_threads[i].tid.load() == tid) return;
    if (n >= kMaxThreads) return;
    // The bounds are stored before the thread id, and the count is raised last. A handler that
    // reads the table in between therefore doesn't see a half-filled slot.
    s_threads[n].lo = (uint64_t)(uintptr_t)addr;
    s_threads[n].hi = (uint64_t)(uintptr_t)addr + size;
    s_threads[n].tid.store(tid);
    s_thread_count.store(n + 1);
}

// Leaves *lo and *hi untouched when the thread is unknown, so callers set their own defaults
// first.
int crash_host_thread_stack(long tid, uint64_t *lo, uint64_t *hi) {
    int n = s_thread_count.load();
    for (int i = 0; i < n; i++) {
        if (s_threads[i].tid.load() != tid) continue;
        *lo = s_threads[i].lo;
        *hi = s_threads[i].hi;
        return 1;
    }
    return 0;
}

void crash_host_fault_section(DiagText *t, const PsxCrashException *e) {
    const ucontext_t *uc = e->context;
    uint64_t rip = greg(uc, REG_RIP), rsp = greg(uc, REG_RSP);
    // The fault address is taken from the signal information for SIGSEGV and SIGBUS; other signals
    // report 0.
    uint64_t fault = (e->signo == SIGSEGV || e->signo == SIGBUS) && e->info ? (uint64_t)(uintptr_t)e->info->si_addr : 0;
    long tid = psx_host_thread_id();
    uint64_t lo = 0, hi = 0;
    crash_host_thread_stack(tid, &lo, &hi);
    // Zeroed up front because the module base is printed, and subtracted from rip, whether or not
    // a module was found.
    DiagModule m{};
    int found = diag_module_find(rip, &m);
    char name[520];
    diag_escape(name, sizeof name, found ? m.path : "", 517, 0);
    diag_text_appendf(t, "  \"seh\": {\n    \"code\": \"0x%08X\",\n    \"address\": \"0x%llX\",\n", (unsigned)e->signo,
                      (unsigned long long)rip);
    diag_text_appendf(t, "    \"access\": \"%s\",\n    \"fault_addr\": \"0x%llX\",\n", access_kind(e),
                      (unsigned long long)fault);
    diag_text_appendf(t, "    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n", (unsigned long long)rip,
                      (unsigned long long)rsp);
    // The stack grows downwards, so its base is the high bound and its limit the low one. Both
    // print as 0 for an unregistered thread.
    diag_text_appendf(t, "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n", (unsigned long long)hi,
                      (unsigned long long)lo);
    diag_text_appendf(t, "    \"thread_id\": %ld,\n", tid);
    diag_text_appendf(t,
                      "    \"registers\": {\"rax\":\"0x%llX\",\"rcx\":\"0x%llX\",\"rdx\":\"0x%llX\",\"r8\":\"0x%llX\","
                      "\"r9\":\"0x%llX\"},\n",
                      (unsigned long long)greg(uc, REG_RAX), (unsigned long long)greg(uc, REG_RCX),
                      (unsigned long long)greg(uc, REG_RDX), (unsigned long long)greg(uc, REG_R8),
                      (unsigned long long)greg(uc, REG_R9));
    diag_text_appendf(t,
                      "    \"module\": \"%s\",\n    \"module_base\": \"0x%llX\",\n    \"module_offset\": \"0x%llX\",\n",
                      name, (unsigned long long)m.base, (unsigned long long)(rip - m.base));
    diag_text_appendf(t, "    ");
    stack_scan(t, rsp);
    diag_text_appendf(t, "\n  },\n");
}

void crash_host_native_stack_section(DiagText *t, const PsxCrashException *e) {
    uint64_t base = 0, text_lo = 0, text_hi = 0;
    int have_text = diag_program_text(&base, &text_lo, &text_hi);
    volatile char here = 0;
    // With a fault context the scan starts at the interrupted code's rsp, not on the handler's own
    // stack. Without one it starts at a local variable of this function.
    uint64_t start = (e && e->context ? greg(e->context, REG_RSP) : (uint64_t)(uintptr_t)&here) & ~7ull;
    // For an unregistered thread hi stays at the top of the address space, and the scan ends at
    // unreadable memory or after 300000 hits.
    uint64_t lo = 0, hi = ~0ull;
    crash_host_thread_stack(psx_host_thread_id(), &lo, &hi);

    struct Run {
        uint32_t rva;
        uint32_t n;
    };
    static Run histogram[24];
    int distinct = 0, runs = 0;
    uint64_t total = 0;
    uint32_t run_rva = 0, run_n = 0;
    diag_text_appendf(t, "  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n", (unsigned long long)base);
    diag_text_appendf(t, "    \"text_lo_rva\": \"0x%llX\",\n    \"text_hi_rva\": \"0x%llX\",\n",
                      (unsigned long long)(have_text ? text_lo - base : 0),
                      (unsigned long long)(have_text ? text_hi - base : 0));
    diag_text_appendf(t, "    \"frames\": [");
    if (have_text && start >= 8) {
        static uint64_t chunk[512];
        for (uint64_t at = start; at < hi && total < 300000;) {
            size_t got = diag_crash_safe_read(chunk, at, sizeof chunk) / 8;
            for (size_t i = 0; i < got && total < 300000; i++) {
                uint64_t v = chunk[i];
                // The margin of 7 keeps the bytes that is_call_before reads inside the text range.
                if (v < text_lo + 7 || v >= text_hi || !is_call_before(v)) continue;
                uint32_t rva = (uint32_t)(v - base);
                total++;
                int h = 0;
                while (h < distinct && histogram[h].rva != rva) h++;
                // The first 24 distinct addresses get a histogram slot. Later ones still count in
                // total and in the runs.
                if (h < distinct)
                    histogram[h].n++;
                else if (distinct < 24)
                    histogram[distinct++] = {rva, 1};
                // Equal neighbours collapse into one run, which keeps deep recursion short. Hits A
                // A A B A give the runs A 3, B 1, A 1 and the histogram A 4, B 1.
                if (run_n && rva == run_rva) {
                    run_n++;
                    continue;
                }
                if (run_n && runs < 256)
                    diag_text_appendf(t, "%s{\"rva\":\"0x%X\",\"n\":%u}", runs++ ? "," : "", run_rva, run_n);
                run_rva = rva;
                run_n = 1;
            }
            if (got < sizeof chunk / 8) break;  // unreadable memory ends the stack
            at += sizeof chunk;
        }
        // A run is printed when a different address follows it, so the last one has to be flushed
        // here.
        if (run_n && runs < 256)
            diag_text_appendf(t, "%s{\"rva\":\"0x%X\",\"n\":%u}", runs++ ? "," : "", run_rva, run_n);
    }
    diag_text_appendf(t, "],\n    \"total_frames\": %llu,\n    \"runs_emitted\": %d,\n    \"histogram\": [",
                      (unsigned long long)total, runs);
    for (int h = 0; h < distinct; h++)
        diag_text_appendf(t, "%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", histogram[h].rva, histogram[h].n);
    diag_text_appendf(t, "]\n  },\n");
}
