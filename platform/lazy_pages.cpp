/*
 * Wraps mmap and munmap; MAP_NORESERVE sets no swap aside for untouched pages, and MAP_FAILED is
 * turned into null.
 */
#include "platform/lazy_pages.h"

#include <sys/mman.h>

void *lazy_pages_alloc(std::size_t bytes) {
    if (!bytes) return nullptr;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void lazy_pages_free(void *memory, std::size_t bytes) {
    if (memory && bytes) munmap(memory, bytes);
}
