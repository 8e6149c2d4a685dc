/*
 * Samples the stack of one attached thread from another thread and writes it as JSON. The
 * requester claims the single shared slot and signals the target, whose handler fills the slot
 * with registers and a stack copy. The requester then walks the frame pointers in that copy, frees
 * the slot and only afterwards looks up symbol names. A thread must be attached before samples
 * hold anything; the slot's atomic state decides which side may touch its contents.
 */
#include "diagnostics/crash/stack_sample.h"
#include "platform/host_thread.h"

#include "diagnostics/traces/diag_memory.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kStackCopyBytes = 64 * 1024;
constexpr int kMaxFrames = 128;
constexpr int kAnswerWaitMs = 500;  // a busy machine may take a while to schedule the thread

// The requester moves IDLE to REQUESTED, the handler goes on through WRITING to DONE, and the
// requester returns the slot to IDLE after the walk. An unanswered request goes straight back to
// IDLE.
enum SlotState { IDLE, REQUESTED, WRITING, DONE };

struct Slot {
    std::atomic<int> state{IDLE};
    uint64_t rip, rsp, rbp;
    // Bytes of stack actually copied, which may be fewer than the buffer holds; walk takes its
    // upper bound from it.
    size_t copied;
    uint64_t words[kStackCopyBytes / 8];
};

Slot s_slot;
pthread_t s_target;
std::atomic<long> s_target_tid{0};
int s_pipe[2] = {-1, -1};
int s_signo = 0;

void sample_handler(int, siginfo_t *, void *context) {
    int expected = REQUESTED;
    if (!s_slot.state.compare_exchange_strong(expected, WRITING)) return;  // a late or stray signal
    // The interrupted code may be about to read errno after a failed call, so the handler must
    // leave it unchanged.
    int saved_errno = errno;
    const ucontext_t *uc = (const ucontext_t *)context;
    s_slot.rip = (uint64_t)uc->uc_mcontext.gregs[REG_RIP];
    s_slot.rsp = (uint64_t)uc->uc_mcontext.gregs[REG_RSP];
    s_slot.rbp = (uint64_t)uc->uc_mcontext.gregs[REG_RBP];
    s_slot.copied = diag_safe_read(s_pipe, s_slot.words, s_slot.rsp, sizeof s_slot.words);
    errno = saved_errno;
    // The release store pairs with the acquire loads in request_sample, so a reader that sees DONE
    // also sees the registers and words written before it.
    s_slot.state.store(DONE, std::memory_order_release);
}

void sleep_us(long us) {
    struct timespec ts {
        0, us * 1000
    };
    nanosleep(&ts, nullptr);
}

// Asks the target for a sample; true when the slot holds one (state DONE).
bool request_sample() {
    int expected = IDLE;
    if (!s_slot.state.compare_exchange_strong(expected, REQUESTED)) return false;
    if (pthread_kill(s_target, s_signo) != 0) {
        s_slot.state.store(IDLE);
        return false;
    }
    // 500 ms times 10 gives 5000 rounds of 100 microseconds, so the wait lasts at least 500 ms;
    // sleep overhead lengthens it.
    for (int waited = 0; waited < kAnswerWaitMs * 10; waited++) {
        if (s_slot.state.load(std::memory_order_acquire) == DONE) return true;
        sleep_us(100);
    }
    // The handler may start just as the wait runs out. Only a slot still in REQUESTED can be
    // withdrawn; otherwise the handler owns it and must finish before the slot is used again.
    expected = REQUESTED;
    if (s_slot.state.compare_exchange_strong(expected, IDLE)) return false;      // never answered
    while (s_slot.state.load(std::memory_order_acquire) != DONE) sleep_us(100);  // answering now
    return true;
}

// Frames: the interrupted pc, then the return addresses of the frame-pointer chain.
int walk(uint64_t *frames) {
    int n = 0;
    frames[n++] = s_slot.rip;
    uint64_t lo = s_slot.rsp, hi = s_slot.rsp + s_slot.copied;
    uint64_t fp = s_slot.rbp;
    // Two words are read at fp, hence the 16 bytes that must lie within the copy. With rsp 0x1000
    // and fp 0x1040, the saved frame pointer is words[8] and the return address words[9]. If
    // nothing was copied, only the interrupted pc is reported.
    while (n < kMaxFrames && fp >= lo && fp + 16 <= hi && !(fp & 7)) {
        uint64_t next = s_slot.words[(fp - lo) / 8];
        uint64_t ret = s_slot.words[(fp - lo) / 8 + 1];
        if (!ret) break;
        frames[n++] = ret;
        if (next <= fp) break;  // the chain must climb the stack
        fp = next;
    }
    return n;
}

void write_frame(DiagWriter *w, int depth, uint64_t addr) {
    diag_writer_printf(w, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", depth ? "," : "", depth, (unsigned long long)addr);
    // A return address points after the call: look up the byte before it.
    uint64_t lookup = depth ? addr - 1 : addr;
    Dl_info info;
    if (dladdr((void *)(uintptr_t)lookup, &info) == 0) {
        diag_writer_printf(w, "}");
        return;
    }
    if (info.dli_sname) {
        int status = 0;
        char *plain = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        const char *name = status == 0 && plain ? plain : info.dli_sname;
        char clean[512];
        size_t i = 0;
        // Quotes, backslashes and control characters would break the JSON string, so each becomes
        // an underscore; longer names are cut at 510 characters.
        for (; name[i] && i < 510; i++) {
            char c = name[i];
            clean[i] = (c == '"' || c == '\\' || (unsigned char)c < 0x20) ? '_' : c;
        }
        clean[i] = 0;
        free(plain);
        // The displacement counts from the real address, not from the lookup address one byte
        // lower.
        diag_writer_printf(w, ",\"symbol\":\"%s\",\"displacement\":%llu", clean,
                           (unsigned long long)(addr - (uint64_t)(uintptr_t)info.dli_saddr));
    }
    if (info.dli_fname && info.dli_fname[0]) {
        char module[520];
        size_t i = 0;
        for (const char *p = diag_base_name(info.dli_fname); *p && i < 517; p++)
            module[i++] = (*p == '"' || *p == '\\' || (unsigned char)*p < 0x20) ? '_' : *p;
        module[i] = 0;
        diag_writer_printf(w, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", module,
                           (unsigned long long)(addr - (uint64_t)(uintptr_t)info.dli_fbase));
    }
    diag_writer_printf(w, "}");
}

}  // namespace

int stack_sample_attach_current_thread() {
    // The pipe is made once and kept, so attaching again reuses it.
    if (s_pipe[0] < 0 && pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 0;
    s_signo = SIGRTMIN + 3;  // not one the C library or SDL uses
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = sample_handler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(s_signo, &sa, nullptr) != 0) return 0;
    // The thread handle is set before the id, because a nonzero id is what lets
    // stack_sample_write_json go on to signal it.
    s_target = pthread_self();
    s_target_tid.store(psx_host_thread_id());
    return 1;
}

// The handler stays installed: a signal still on its way finds no request to answer and returns.
void stack_sample_detach() { s_target_tid.store(0); }

long stack_sample_target_tid() { return s_target_tid.load(); }

void stack_sample_write_json(DiagWriter *w) {
    long target = s_target_tid.load();
    if (!target || target == psx_host_thread_id() || !request_sample()) {
        diag_writer_printf(w, "[]");
        return;
    }
    static uint64_t frames[kMaxFrames];
    int n = walk(frames);
    // walk has put the addresses in frames, so the slot can be released before the slower symbol
    // lookups.
    s_slot.state.store(IDLE, std::memory_order_release);
    diag_writer_printf(w, "[");
    for (int i = 0; i < n && frames[i]; i++) write_frame(w, i, frames[i]);
    diag_writer_printf(w, "]");
}
