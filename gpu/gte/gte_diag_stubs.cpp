// GTE diagnostics the debug server asks for: no trace rings are kept, so
// every count is 0 and every dump is empty.
#include <cstddef>
#include <cstdint>

#include "gpu/gte/gte_precision.h"

namespace {
int empty_dump(char *buf, size_t size) {
    if (buf && size) buf[0] = '\0';
    return 0;
}
}  // namespace

uint64_t gte_rtp_ring_total() { return 0; }
uint64_t gte_latch_total() { return 0; }
uint64_t gte_intpl_ring_total() { return 0; }
uint64_t gte_get_exec_count() { return 0; }
int gte_rtp_ring_dump_json(char *buf, size_t size, uint32_t) { return empty_dump(buf, size); }
int gte_latch_dump_json(char *buf, size_t size, uint32_t) { return empty_dump(buf, size); }
int gte_intpl_ring_dump_json(char *buf, size_t size, uint32_t) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char *buf, size_t size) { return empty_dump(buf, size); }
