// Heap text buffers the larger answers are built in.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"

// Builds an answer piece by piece in one heap block of fixed size, then hands it to the server as
// a single line and frees it. When no block could be had, adding and sending do nothing.
bool debug_text_open(DebugText *t, std::size_t cap) {
    t->buf = (char *)std::malloc(cap);
    t->cap = t->buf ? cap : 0;
    t->len = 0;
    t->failed = !t->buf;
    if (t->buf) t->buf[0] = 0;
    return t->buf != nullptr;
}

void debug_text_add(DebugText *t, const char *fmt, ...) {
    if (!t->buf || t->failed) return;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(t->buf + t->len, t->cap - t->len, fmt, ap);
    va_end(ap);
    // The ending zero needs a byte too: with cap 16 and len 10, a piece of 5 fits and one of 6
    // does not.
    if (n < 0 || t->len + (std::size_t)n >= t->cap) {
        t->buf[t->len] = 0;  // a piece that does not fit is left out whole
        t->failed = true;
        return;
    }
    t->len += (std::size_t)n;
}

void debug_text_send(DebugText *t) {
    if (t->buf) debug_server_send_line(t->buf);
    debug_text_free(t);
}

void debug_text_free(DebugText *t) {
    std::free(t->buf);
    t->buf = nullptr;
    t->cap = t->len = 0;
}
