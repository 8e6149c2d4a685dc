// The diagnostics stand-in answers every hook of a run of any length: its
// records stop at a fixed size, so memory does not grow with the run.
#include "diagnostics/device_trace.h"
#include "diagnostics/diagnostics_standin.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/fntrace.h"
#include "diagnostics/parity_trace.h"
#include "platform/standin_log.h"

#include <gtest/gtest.h>

#include <functional>

TEST(DiagnosticsStandin, RecordsOfALongRunStopAtTheirFixedSize) {
    diagnostics_standin_reset();
    g_diagnostics_standin.record_parity_writes = true;
    DiagnosticsStandin &d = g_diagnostics_standin;
    struct Hook {
        const char *name;
        std::function<void(uint32_t)> call;
        std::function<size_t()> size;
    } hooks[] = {
        {"parity writes", [](uint32_t i) { parity_trace_note_write(i, 4, i); }, [&] { return d.parity_writes.size(); }},
        {"parity events", [](uint32_t i) { parity_trace_record(1, i, 0, 0, 0, nullptr, nullptr); },
         [&] { return d.parity_events.size(); }},
    };
    for (const Hook &h : hooks) {
        for (uint32_t i = 0; i < 3 * kStandinLogCap; i++) h.call(i);
        EXPECT_EQ(h.size(), kStandinLogCap) << h.name;
    }
    diagnostics_standin_reset();
    EXPECT_TRUE(g_diagnostics_standin.parity_writes.empty());
}
