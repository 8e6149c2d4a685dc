/*
 * Collects output in a buffer supplied by the caller and passes it to the file descriptor whenever
 * the buffer fills. Errors are not reported by the single calls: they set failed, which stays set
 * until diag_writer_close turns it into the result. A writer must be opened successfully before
 * anything is put into it, and the buffer has to outlive it.
 */
#include "diagnostics/traces/diag_writer.h"

#include "diagnostics/traces/diag_text.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

static void flush_buffer(DiagWriter *w) {
    size_t done = 0;
    while (done < w->len) {
        ssize_t n = write(w->fd, w->buf + done, w->len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->failed = 1;
            break;
        }
        done += (size_t)n;
    }
    // Emptied even after a failed write: the rest is dropped, so callers can carry on and find
    // room again.
    w->len = 0;
}

int diag_writer_open(DiagWriter *w, const char *path, char *buf, size_t cap) {
    w->fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    w->buf = buf;
    w->cap = cap;
    w->len = 0;
    w->failed = 0;
    return w->fd >= 0;
}

void diag_writer_put(DiagWriter *w, const char *text, size_t n) {
    while (n) {
        if (w->len == w->cap) flush_buffer(w);
        size_t take = w->cap - w->len < n ? w->cap - w->len : n;
        memcpy(w->buf + w->len, text, take);
        w->len += take;
        text += take;
        n -= take;
    }
}

void diag_writer_printf(DiagWriter *w, const char *fmt, ...) {
    // The first attempt uses the free tail; if the piece does not fit, nothing of it is kept, and
    // the second starts on an emptied buffer. Each attempt needs its own va_start because
    // formatting consumes the list. A piece longer than cap - 1 characters fails both times and
    // marks the writer as failed.
    for (int attempt = 0; attempt < 2; attempt++) {
        DiagText t{w->buf + w->len, w->cap - w->len, 0};
        va_list ap;
        va_start(ap, fmt);
        int ok = diag_text_vappendf(&t, fmt, ap);
        va_end(ap);
        if (ok) {
            w->len += t.pos;
            return;
        }
        flush_buffer(w);  // then try once more with the whole buffer
    }
    w->failed = 1;
}

int diag_writer_close(DiagWriter *w) {
    flush_buffer(w);
    if (fsync(w->fd) != 0) w->failed = 1;
    if (close(w->fd) != 0) w->failed = 1;
    w->fd = -1;
    return !w->failed;
}
