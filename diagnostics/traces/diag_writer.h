#pragma once
// A buffered file writer for the freeze dumps: open, write and close only, so
// the fatal dump can be written from a signal handler. Not thread-safe: one
// writer at a time (the dump-in-progress flag guarantees it).
#include <cstddef>

struct DiagWriter {
    int fd;
    char *buf;
    size_t cap;
    size_t len;
    int failed;  // a write failed or a piece did not fit the buffer
};

// Creates (or truncates) path; returns 0 when it cannot be created.
int diag_writer_open(DiagWriter *w, const char *path, char *buf, size_t cap);
void diag_writer_printf(DiagWriter *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void diag_writer_put(DiagWriter *w, const char *text, size_t n);
// Flushes, syncs and closes; returns 1 when every write succeeded.
int diag_writer_close(DiagWriter *w);
