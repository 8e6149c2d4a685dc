#pragma once
// The exit trace "psx_cps_exit_trace.json": where the guest was when its
// top-level dispatch ended, the newest function-trace entries and the words
// around the stack pointer. Written only at the end of a run.
#include <filesystem>

struct CPUState;

constexpr const char *kExitTraceFile = "psx_cps_exit_trace.json";

// Writes the trace to `path`. The file is opened without following a link
// in its place; returns false (nothing written) when it cannot be opened.
bool write_exit_trace(const std::filesystem::path &path, const CPUState &cpu);
