/*
 * Holds the process-wide sink and passes notes straight to it.
 */
#include "frontend/startup/startup_trace.h"

namespace {
StartupTraceSink s_sink;
}

void startup_trace_set_sink(StartupTraceSink sink) { s_sink = std::move(sink); }
bool startup_trace_active() { return static_cast<bool>(s_sink); }
void startup_trace_note(const char *name, const std::string &value) {
    // Calling an empty std::function would throw, hence the test.
    if (s_sink) s_sink(name, value);
}
