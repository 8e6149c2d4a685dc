#include "diagnostics/traces/diag_memory.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMaxMaps = 2048;
constexpr size_t kPathPool = 128 * 1024;

struct MapEntry {
    uint64_t lo, hi;
    uint64_t base;  // lowest start among the mappings of the same file
    uint32_t path;  // offset into the pool
    uint8_t exec;
};

// Two tables: a rebuild fills the idle one and then publishes it, so a crash
// handler running meanwhile always sees a whole table.
struct MapTable {
    MapEntry entries[kMaxMaps];
    int count;
    char pool[kPathPool];
    uint64_t exe_base, exe_text_lo, exe_text_hi;
};
MapTable s_tables[2];
std::atomic<int> s_active{-1};
int s_crash_pipe[2] = {-1, -1};

void build(MapTable *t) {
    t->count = 0;
    t->exe_base = t->exe_text_lo = t->exe_text_hi = 0;
    size_t used = 0;
    char exe[512] = {0};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) exe[n] = 0;
    FILE *f = fopen("/proc/self/maps", "re");
    if (!f) return;
    char line[1024];
    while (fgets(line, sizeof line, f) && t->count < kMaxMaps) {
        uint64_t lo, hi, off;
        char perms[8];
        int path_at = 0;
        if (sscanf(line, "%" SCNx64 "-%" SCNx64 " %7s %" SCNx64 " %*s %*s %n", &lo, &hi, perms, &off, &path_at) < 4)
            continue;
        char *path = line + path_at;
        path[strcspn(path, "\n")] = 0;
        if (path[0] != '/') continue;  // anonymous memory, stacks, vdso
        size_t plen = strlen(path);
        // Mappings of one file follow each other: reuse the pool text and base.
        MapEntry *prev = t->count ? &t->entries[t->count - 1] : nullptr;
        MapEntry &e = t->entries[t->count];
        e.lo = lo;
        e.hi = hi;
        e.exec = perms[2] == 'x';
        if (prev && !strcmp(t->pool + prev->path, path)) {
            e.path = prev->path;
            e.base = prev->base;
        } else {
            if (used + plen + 1 > kPathPool) break;
            memcpy(t->pool + used, path, plen + 1);
            e.path = (uint32_t)used;
            used += plen + 1;
            e.base = lo - off;
        }
        if (exe[0] && !strcmp(path, exe)) {
            if (!t->exe_base) t->exe_base = e.base;
            if (e.exec && !t->exe_text_lo) {
                t->exe_text_lo = lo;
                t->exe_text_hi = hi;
            }
        }
        t->count++;
    }
    fclose(f);
}

}  // namespace

void diag_memory_init() {
    int active = s_active.load(std::memory_order_acquire);
    int idle = active == 0 ? 1 : 0;
    build(&s_tables[idle]);
    s_active.store(idle, std::memory_order_release);
    if (s_crash_pipe[0] < 0 && pipe2(s_crash_pipe, O_CLOEXEC | O_NONBLOCK) != 0) s_crash_pipe[0] = s_crash_pipe[1] = -1;
}

size_t diag_safe_read(const int pipe_fds[2], void *dst, uint64_t src, size_t len) {
    // The kernel reads the source for write(2) and answers EFAULT instead of
    // faulting, so memory is tested without a fault handler. One page at a time
    // keeps each piece below the pipe's capacity.
    if (pipe_fds[0] < 0) return 0;
    size_t done = 0;
    while (done < len) {
        uint64_t at = src + done;
        size_t chunk = 4096 - (size_t)(at & 4095);
        if (chunk > len - done) chunk = len - done;
        // Raw system calls: a sanitizer's write() wrapper would check the
        // source itself and report the stack's poisoned red zones.
        ssize_t w = syscall(SYS_write, pipe_fds[1], (const void *)(uintptr_t)at, chunk);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        size_t got = 0;
        while (got < (size_t)w) {
            ssize_t r = syscall(SYS_read, pipe_fds[0], (char *)dst + done + got, (size_t)w - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return done + got;
            got += (size_t)r;
        }
        done += (size_t)w;
        if ((size_t)w < chunk) break;
    }
    return done;
}

size_t diag_crash_safe_read(void *dst, uint64_t src, size_t len) { return diag_safe_read(s_crash_pipe, dst, src, len); }

int diag_module_find(uint64_t addr, DiagModule *out) {
    int a = s_active.load(std::memory_order_acquire);
    if (a < 0) return 0;
    const MapTable &t = s_tables[a];
    for (int i = 0; i < t.count; i++) {
        const MapEntry &e = t.entries[i];
        if (addr >= e.lo && addr < e.hi) {
            out->base = e.base;
            out->path = t.pool + e.path;
            out->executable = e.exec;
            return 1;
        }
    }
    return 0;
}

int diag_program_text(uint64_t *base, uint64_t *text_lo, uint64_t *text_hi) {
    int a = s_active.load(std::memory_order_acquire);
    if (a < 0 || !s_tables[a].exe_text_lo) return 0;
    *base = s_tables[a].exe_base;
    *text_lo = s_tables[a].exe_text_lo;
    *text_hi = s_tables[a].exe_text_hi;
    return 1;
}

const char *diag_base_name(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}
