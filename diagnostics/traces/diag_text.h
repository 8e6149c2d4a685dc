#pragma once
// Text building for the diagnostic files. Everything here is async-signal-safe
// (no heap, no locks, no stdio), because the crash handlers and the fatal dump
// build their files inside signal handlers.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "diagnostics/debug_hooks.h"

int diag_text_vappendf(DiagText *t, const char *fmt, va_list ap);
// Formats into buf (size bytes, zero-terminated); returns the length, or -1 when it did not fit.
int diag_format(char *buf, size_t size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

// Copies text into out with '"' and '\' escaped. Characters below 0x20 are
// dropped (below_blank 0) or become a blank (below_blank 1). Copying stops
// before a character once the copy holds more than max_chars characters.
// Returns out; a null text gives "".
const char *diag_escape(char *out, size_t out_size, const char *text, size_t max_chars, int below_blank);

// Two lowercase hexadecimal digits per byte; appended whole or not at all.
int diag_text_append_hex_bytes(DiagText *t, const uint8_t *bytes, size_t n);

// UTC time of the epoch seconds as "%Y-%m-%dT%H:%M:%SZ" (20 characters plus zero).
void diag_utc_text(char out[21], int64_t epoch);

// Writes data to path through "<path>.tmp": write, fsync, close, rename.
// Returns 1 on success; a failed write removes the temporary file.
int diag_file_replace(const char *path, const char *data, size_t len);
