#pragma once
// Start-up writes its configuration in layers; every value it sets and every
// setter of another subsystem it calls is noted here, in order, so a test can
// see which layer wrote what last. Without a sink the notes cost a branch.
#include <functional>
#include <sstream>
#include <string>

using StartupTraceSink = std::function<void(const std::string &name, const std::string &value)>;

// Installs (or with an empty function removes) the sink.
void startup_trace_set_sink(StartupTraceSink sink);
bool startup_trace_active();
void startup_trace_note(const char *name, const std::string &value);

template <typename T>
std::string startup_trace_text(const T &value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Sets a configuration value and notes it.
template <typename T, typename V>
void startup_set(T &target, const V &value, const char *name) {
    target = static_cast<T>(value);
    if (startup_trace_active()) startup_trace_note(name, startup_trace_text(target));
}

// Calls a setter of another subsystem and notes the call with its first argument.
#define STARTUP_CALL(fn, first, ...)                                                    \
    do {                                                                                \
        if (startup_trace_active()) startup_trace_note(#fn, startup_trace_text(first)); \
        fn(first __VA_OPT__(, ) __VA_ARGS__);                                           \
    } while (0)
