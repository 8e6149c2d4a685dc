// Host fibers on ucontext (getcontext/makecontext/swapcontext). Under
// AddressSanitizer every switch is announced, so it follows the stack change.
#include "runtime/scheduler/psx_fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "diagnostics/debug_hooks.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define PSX_FIBER_ASAN 1
#else
#define PSX_FIBER_ASAN 0
#endif

namespace {

// A converted thread's record starts zeroed: its uc is first filled by the swapcontext that leaves
// it, while psx_fiber_create prepares uc for a new fiber.
struct PsxFiber {
    ucontext_t uc;
    void (*start)(void *);
    void *param;
    char *mapping;  // guard page + stack; null for a converted thread
    size_t mapping_bytes;
    // Stack bounds as AddressSanitizer knows them (learned on first switch for a converted thread).
    const void *asan_bottom;
    size_t asan_size;
    void *asan_fake_stack;
};

thread_local PsxFiber *s_current = nullptr;
thread_local PsxFiber *s_switch_from = nullptr;  // the fiber that just switched away

// Runs on the stack just switched to, either first thing in fiber_main or right after swapcontext
// returns. self is the fiber now running; the bounds of the stack left behind are stored in the
// record of the fiber that left it.
void finish_switch(PsxFiber *self) {
#if PSX_FIBER_ASAN
    PsxFiber *from = s_switch_from;
    if (from) {
        __sanitizer_finish_switch_fiber(self->asan_fake_stack, &from->asan_bottom, &from->asan_size);
    } else {
        __sanitizer_finish_switch_fiber(self->asan_fake_stack, nullptr, nullptr);
    }
#else
    (void)self;
#endif
}

// makecontext passes no argument here, so the new fiber finds its record in s_current, which
// psx_fiber_switch sets before the stack changes.
void fiber_main() {
    PsxFiber *self = s_current;
    finish_switch(self);
    self->start(self->param);
    psx_fatal_halt("host fiber start routine returned");
}

size_t page_size() {
    long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? (size_t)p : 4096;
}

}  // namespace

void *psx_fiber_convert_thread() {
    if (s_current) return s_current;
    PsxFiber *f = new (std::nothrow) PsxFiber{};
    if (!f) return nullptr;
    s_current = f;
    return f;
}

void *psx_fiber_current() { return s_current; }

void *psx_fiber_create(size_t stack_bytes, void (*start)(void *), void *param) {
    if (!start || !stack_bytes) return nullptr;
    size_t page = page_size();
    // With 4096-byte pages, a request for 10000 bytes gives a stack of 12288 and a mapping of
    // 16384.
    size_t stack = (stack_bytes + page - 1) / page * page;
    size_t bytes = stack + page;
    if (bytes < stack) return nullptr;  // overflow
    void *map =
        mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    char *base = static_cast<char *>(map);
    // The guard is the lowest page because the stack grows down towards it.
    mprotect(base, page, PROT_NONE);  // stack overflow faults instead of corrupting memory
    PsxFiber *f = new (std::nothrow) PsxFiber{};
    // makecontext may only modify a context that getcontext has filled in.
    if (!f || getcontext(&f->uc) != 0) {
        delete f;
        munmap(map, bytes);
        return nullptr;
    }
    f->start = start;
    f->param = param;
    f->mapping = base;
    f->mapping_bytes = bytes;
    f->asan_bottom = base + page;
    f->asan_size = stack;
    f->uc.uc_stack.ss_sp = base + page;
    f->uc.uc_stack.ss_size = stack;
    // With no successor context, returning from fiber_main would end the whole thread, hence the
    // halt there.
    f->uc.uc_link = nullptr;
    makecontext(&f->uc, fiber_main, 0);
    return f;
}

void psx_fiber_switch(void *fiber) {
    PsxFiber *to = static_cast<PsxFiber *>(fiber);
    PsxFiber *from = s_current;
    // from is null on a thread that was never converted, which leaves no record to save its
    // context in.
    if (!to || to == from || !from) return;
    s_current = to;
    s_switch_from = from;
#if PSX_FIBER_ASAN
    __sanitizer_start_switch_fiber(&from->asan_fake_stack, to->asan_bottom, to->asan_size);
#endif
    // Returns only when some fiber switches back to from; s_switch_from then names that fiber,
    // which need not be to.
    swapcontext(&from->uc, &to->uc);
    finish_switch(from);
}

void psx_fiber_destroy(void *fiber) {
    PsxFiber *f = static_cast<PsxFiber *>(fiber);
    // Freeing the running fiber would unmap the stack this call is using.
    if (!f || f == s_current) return;
    if (f->mapping) {
#if PSX_FIBER_ASAN
        // Frames abandoned on this stack leave poisoned shadow behind.
        ASAN_UNPOISON_MEMORY_REGION(f->mapping, f->mapping_bytes);
#endif
        munmap(f->mapping, f->mapping_bytes);
    }
    delete f;
}
