/*
 * Keeps the address range tables of the write trace and the I/O read trace, and fills both with
 * their defaults.
 */
#include "diagnostics/commands/debug_trace_ranges.h"

#include "diagnostics/server/debug_server_internal.h"

DebugTraceRange s_wtrace_ranges[kWtraceRangeCap];
uint32_t s_wtrace_range_count;
uint32_t s_wtrace_boot_range_count;
uint32_t s_wtrace_trans_range_count;
DebugTraceRange s_mmio_rtrace_ranges[kRtraceRangeCap];
uint32_t s_mmio_rtrace_range_count;

namespace {

constexpr DebugTraceRange kDefaultWriteRanges[] = {
    {0x79EB0, 0x79EC0},       {0x79DF0, 0x79E04}, {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},         {0x7528, 0x7530},   {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},         {0x74B8, 0x74C0},   {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0xD7188, 0xD7588},       {0x9B010, 0x9B050}, {0xA15C8, 0xA3270},   {0x1FD800, 0x1FD950}, {0x1F8001CC, 0x1F800200},
    {0x1F800150, 0x1F800180}, {0xE0000, 0xF0000}, {0x1FE000, 0x1FE400}, {0x9F20, 0x9F38},     {0x9EB40, 0x9EB80},
    {0x9C9D0, 0x9C9E0},       {0x9B300, 0x9B700}, {0x97520, 0x97538},   {0x90C80, 0x90DE0},   {0xB3200, 0xB3800},
    {0xEA000, 0xED000},       {0x97420, 0x97430},
};
// Ties the table to its expected size; the 32 entries fill half of the 64 slots, which leaves 32
// for ranges added later.
static_assert(sizeof kDefaultWriteRanges / sizeof kDefaultWriteRanges[0] == 32, "32 default write ranges");
constexpr DebugTraceRange kDefaultReadRanges[] = {{0x1F801800, 0x1F801804}, {0x1F801070, 0x1F801078}};

}  // namespace

void debug_trace_ranges_install_defaults() {
    // Counting from zero makes a repeated call replace the ranges instead of appending to them;
    // slots past the new count keep their old contents but lie outside it.
    s_wtrace_range_count = 0;
    for (const DebugTraceRange &r : kDefaultWriteRanges) s_wtrace_ranges[s_wtrace_range_count++] = r;
    // These two counts are plain numbers, not derived from the table, so a change to the default
    // ranges does not carry over to them.
    s_wtrace_boot_range_count = 12;
    s_wtrace_trans_range_count = 10;
    s_mmio_rtrace_range_count = 0;
    for (const DebugTraceRange &r : kDefaultReadRanges) s_mmio_rtrace_ranges[s_mmio_rtrace_range_count++] = r;
}
