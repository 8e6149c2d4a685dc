// The replacement allocation functions live in their own file: inlined into a
// caller, the replacement delete's free() meets the pointer from a `new`
// expression and the compiler reports a mismatched pair that is not one.
#include "tests/chd/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> s_counting{false};
std::atomic<size_t> s_largest{0};

}  // namespace

void *operator new(std::size_t size) {
    if (s_counting.load(std::memory_order_relaxed) && size > s_largest.load(std::memory_order_relaxed))
        s_largest.store(size, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace chd_test {

void alloc_count_start() {
    s_largest = 0;
    s_counting = true;
}

size_t alloc_count_stop() {
    s_counting = false;
    return s_largest.load();
}

}  // namespace chd_test
