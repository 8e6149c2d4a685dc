/*
 * Appends printf-formatted text to a fixed buffer, with the length held below its size after
 * truncation.
 */
#include <cstdarg>
#include <cstdio>

#include "gpu/widescreen/ws_debug.h"

void WsDumpText::add(const char *fmt, ...) {
    if (len >= size) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    if (w > 0) len += size_t(w) < size - len ? size_t(w) : size - len - 1;
}
