/*
 * Builds the text of the diagnostic files in buffers the caller owns, with its own small
 * formatter, and replaces whole files on disk. Appends go through diag_text_vappendf, which lets
 * format write into the free tail of a DiagText by way of an Out cursor and commits the new
 * position only when everything fitted. A reader of the buffer therefore sees complete pieces,
 * never half of one. diag_format wraps the same path for a plain buffer, and both the time text
 * and the temporary file name are made with it.
 */
#include "diagnostics/traces/diag_text.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Output cursor that notes an overflow instead of writing past the end.
struct Out {
    char *buf;
    // The caller must leave one byte beyond cap, because put never writes the closing zero itself.
    size_t cap;  // bytes usable for text (the zero needs one more)
    size_t pos;
    bool over;
    void put(char c) {
        if (pos < cap)
            buf[pos++] = c;
        else
            over = true;
    }
    void puts(const char *s, size_t n) {
        for (size_t i = 0; i < n; i++) put(s[i]);
    }
};

// Digits come out lowest first, so they are collected in tmp and sent in reverse; 24 places hold
// the 20 decimal digits of the largest 64-bit value. The sign counts towards the width and goes
// before zeros but after blanks: -5 in width 4 gives "-005" or "  -5". The do loop makes 0 print
// one digit.
void put_number(Out *o, unsigned long long v, unsigned base, bool upper, bool negative, int width, bool zero) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = digits[v % base];
        v /= base;
    } while (v);
    int len = n + (negative ? 1 : 0);
    if (!zero)
        for (int i = len; i < width; i++) o->put(' ');
    if (negative) o->put('-');
    if (zero)
        for (int i = len; i < width; i++) o->put('0');
    while (n) o->put(tmp[--n]);
}

// Understands a zero flag, a width, l, ll and z, and the conversions s, c, d, u, x, X, p and %%.
// Precision, left alignment and floating point are not handled, and an unknown conversion takes no
// argument from ap, so the ones after it would read the wrong values.
void format(Out *o, const char *fmt, va_list ap) {
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            o->put(*p);
            continue;
        }
        p++;
        if (*p == '%') {
            o->put('%');
            continue;
        }
        bool zero = false;
        int width = 0;
        if (*p == '0') {
            zero = true;
            p++;
        }
        while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
        int longs = 0;
        bool size_t_arg = false;
        while (*p == 'l') {
            longs++;
            p++;
        }
        if (*p == 'z') {
            size_t_arg = true;
            p++;
        }
        switch (*p) {
            case 's': {
                const char *s = va_arg(ap, const char *);
                if (!s) s = "(null)";
                size_t n = strlen(s);
                for (size_t i = n; i < (size_t)width; i++) o->put(' ');
                o->puts(s, n);
                break;
            }
            case 'c': o->put((char)va_arg(ap, int)); break;
            case 'd': {
                long long v = size_t_arg   ? (long long)va_arg(ap, ptrdiff_t)
                              : longs >= 2 ? va_arg(ap, long long)
                              : longs == 1 ? va_arg(ap, long)
                                           : va_arg(ap, int);
                bool neg = v < 0;
                // Negating in unsigned arithmetic also gives the right magnitude for the lowest
                // long long, whose signed negation would overflow.
                unsigned long long mag = neg ? 0ull - (unsigned long long)v : (unsigned long long)v;
                put_number(o, mag, 10, false, neg, width, zero);
                break;
            }
            case 'u':
            case 'x':
            case 'X': {
                unsigned long long v = size_t_arg   ? va_arg(ap, size_t)
                                       : longs >= 2 ? va_arg(ap, unsigned long long)
                                       : longs == 1 ? va_arg(ap, unsigned long)
                                                    : va_arg(ap, unsigned);
                put_number(o, v, *p == 'u' ? 10 : 16, *p == 'X', false, width, zero);
                break;
            }
            case 'p':
                o->puts("0x", 2);
                put_number(o, (uintptr_t)va_arg(ap, void *), 16, false, false, 0, false);
                break;
            default:  // unknown conversion: shown as written, so the fault is visible
                o->put('%');
                // When the format ends inside a conversion, p already stands on the terminator;
                // stepping back lets the loop's own p++ land on it again instead of running past
                // it.
                if (*p)
                    o->put(*p);
                else
                    p--;
                break;
        }
    }
}

}  // namespace

int diag_text_vappendf(DiagText *t, const char *fmt, va_list ap) {
    if (!t || !t->buf || t->cap == 0 || t->pos + 1 >= t->cap) return 0;
    // One byte is kept back for the zero: with cap 16 and pos 10, five characters fit. On overflow
    // the zero goes back to the old pos, which hides the partial text and leaves t->pos unchanged,
    // so the caller can flush and repeat the call.
    Out o{t->buf + t->pos, t->cap - t->pos - 1, 0, false};
    format(&o, fmt, ap);
    if (o.over) {
        t->buf[t->pos] = 0;
        return 0;
    }
    t->pos += o.pos;
    t->buf[t->pos] = 0;
    return 1;
}

int diag_text_appendf(DiagText *t, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int r = diag_text_vappendf(t, fmt, ap);
    va_end(ap);
    return r;
}

int diag_format(char *buf, size_t size, const char *fmt, ...) {
    DiagText t{buf, size, 0};
    if (size) buf[0] = 0;
    va_list ap;
    va_start(ap, fmt);
    int r = diag_text_vappendf(&t, fmt, ap);
    va_end(ap);
    return r ? (int)t.pos : -1;
}

const char *diag_escape(char *out, size_t out_size, const char *text, size_t max_chars, int below_blank) {
    if (!out || out_size == 0) return "";
    size_t n = 0;
    for (const char *p = text ? text : ""; *p && n <= max_chars; p++) {
        unsigned char c = (unsigned char)*p;
        if (c < 0x20) {
            if (!below_blank) continue;
            c = ' ';
        }
        size_t need = (c == '"' || c == '\\') ? 2 : 1;
        // An escaped pair needs both places plus the final zero, so copying ends before the pair
        // and never leaves a lone backslash at the end.
        if (n + need >= out_size) break;
        if (need == 2) out[n++] = '\\';
        out[n++] = (char)c;
    }
    out[n] = 0;
    return out;
}

int diag_text_append_hex_bytes(DiagText *t, const uint8_t *bytes, size_t n) {
    static const char kHex[] = "0123456789abcdef";
    if (!t || !t->buf || t->pos + 2 * n + 1 > t->cap) return 0;
    char *d = t->buf + t->pos;
    for (size_t i = 0; i < n; i++) {
        d[2 * i] = kHex[bytes[i] >> 4];
        d[2 * i + 1] = kHex[bytes[i] & 15];
    }
    t->pos += 2 * n;
    t->buf[t->pos] = 0;
    return 1;
}

void diag_utc_text(char out[21], int64_t epoch) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian); gmtime_r may
    // take the time-zone lock, which a signal handler must not.
    int64_t days = epoch >= 0 ? epoch / 86400 : -((-epoch + 86399) / 86400);
    int64_t secs = epoch - days * 86400;
    // Counts from 1 March of year 0, so a leap day falls at the end of its year. Epoch 0 gives z
    // 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, hence day 1, month 1 and year 369 +
    // 1600 + 1 = 1970.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    if (y < 0 || y > 9999) {
        out[0] = 0;
        return;
    }
    diag_format(out, 21, "%04d-%02d-%02dT%02d:%02d:%02dZ", (int)y, (int)m, (int)d, (int)(secs / 3600),
                (int)(secs / 60 % 60), (int)(secs % 60));
}

int diag_file_replace(const char *path, const char *data, size_t len) {
    char tmp[512];
    if (diag_format(tmp, sizeof tmp, "%s.tmp", path) < 0) return 0;
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < len) {
        ssize_t w = write(fd, data + done, len - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += (size_t)w;
    }
    // The data is synced before the rename, so path keeps its old content until the new one is
    // complete; any failure up to there removes the temporary file.
    bool ok = done == len && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(tmp, path) != 0) {
        unlink(tmp);
        return 0;
    }
    return 1;
}
