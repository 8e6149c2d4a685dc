/*
 * Formats each line into a stack buffer, prefix first, and flushes it to stderr; longer text is
 * cut.
 */
#include "platform/psx_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static void log_to(FILE *out, const char *prefix, const char *fmt, va_list ap) {
    // One buffer and one write, so lines from two threads do not interleave.
    char line[1024];
    int used = snprintf(line, sizeof line, "%s", prefix ? prefix : "");
    if (used < 0) used = 0;
    if ((size_t)used < sizeof line) {
        int n = vsnprintf(line + used, sizeof line - (size_t)used, fmt, ap);
        if (n > 0) used += n;
    }
    size_t len = strnlen(line, sizeof line - 1);
    if (len == 0 || line[len - 1] != '\n') {
        // A full buffer gives up its last character: 1023 characters become 1022 plus the newline,
        // leaving room for the terminator.
        if (len >= sizeof line - 1) len = sizeof line - 2;
        line[len++] = '\n';
        line[len] = '\0';
    }
    fwrite(line, 1, len, out);
    fflush(out);
}

void psx_log(const char *prefix, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    log_to(stderr, prefix, fmt, ap);
    va_end(ap);
}

int psx_log_allow(unsigned *counter, unsigned limit, const char *prefix) {
    unsigned n = *counter;
    if (n < limit) {
        *counter = n + 1;
        return 1;
    }
    // With a limit of 3, the fourth call logs the notice and sets the counter to 4, where it
    // stays, so it cannot wrap around.
    if (n == limit) {
        *counter = n + 1;
        psx_log(prefix, "further messages of this kind suppressed");
    }
    return 0;
}
