#pragma once
// The write-trace range table and the I/O read-trace range table (physical
// address ranges, high bound excluded), with the defaults the server installs
// when it starts.
#include <cstdint>

#include "diagnostics/server/debug_json.h"

constexpr int kWtraceRangeCap = 64;
extern DebugTraceRange s_wtrace_ranges[kWtraceRangeCap];
extern uint32_t s_wtrace_range_count;
extern uint32_t s_wtrace_boot_range_count;   // 12 once the server started
extern uint32_t s_wtrace_trans_range_count;  // 10 once the server started
constexpr int kRtraceRangeCap = 8;
extern DebugTraceRange s_mmio_rtrace_ranges[kRtraceRangeCap];
extern uint32_t s_mmio_rtrace_range_count;
