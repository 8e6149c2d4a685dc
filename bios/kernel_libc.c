/* The memory and string functions of the A0 table. */
#include "kernel.h"

void *ob_memcpy(void *dst, const void *src, size_t n) {
    uint8_t *d = dst;
    const uint8_t *s = src;
    while (n--) *d++ = *s++;
    return dst;
}

void *ob_memmove(void *dst, const void *src, size_t n) {
    uint8_t *d = dst;
    const uint8_t *s = src;
    /* A forward copy is right when dst starts below src or past its end. Otherwise the ranges
       overlap with dst above src, and the copy runs from the last byte down so no source byte is
       overwritten before it is read: with dst = src + 1 and n = 3, byte 2 moves first, then 1,
       then 0. */
    if (d <= s || d >= s + n) return ob_memcpy(dst, src, n);
    while (n--) d[n] = s[n];
    return dst;
}

void *ob_memset(void *dst, int value, size_t n) {
    uint8_t *d = dst;
    while (n--) *d++ = (uint8_t)value;
    return dst;
}

int ob_memcmp(const void *a, const void *b, size_t n) {
    const uint8_t *x = a, *y = b;
    for (; n; --n, ++x, ++y)
        if (*x != *y) return *x - *y;
    return 0;
}

void *ob_memchr(const void *s, int c, size_t n) {
    const uint8_t *p = s;
    for (; n; --n, ++p)
        if (*p == (uint8_t)c) return (void *)p;
    return 0;
}

void ob_bzero(void *dst, size_t n) { ob_memset(dst, 0, n); }
/* The source comes first here, so the arguments are swapped for ob_memmove, which also makes
   overlapping ranges work. */
void ob_bcopy(const void *src, void *dst, size_t n) { ob_memmove(dst, src, n); }

int ob_strlen(const char *s) {
    int n = 0;
    if (!s) return 0;
    while (s[n]) ++n;
    return n;
}

char *ob_strcpy(char *dst, const char *src) {
    char *d = dst;
    while ((*d++ = *src++)) {}
    return dst;
}

char *ob_strncpy(char *dst, const char *src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i]; ++i) dst[i] = src[i];
    /* Zeros fill what is left of n. A source of n or more characters leaves no room for one, so
       dst is then not terminated. */
    for (; i < n; ++i) dst[i] = 0;
    return dst;
}

char *ob_strcat(char *dst, const char *src) {
    ob_strcpy(dst + ob_strlen(dst), src);
    return dst;
}

char *ob_strncat(char *dst, const char *src, size_t n) {
    /* The terminator comes on top of the n characters, so dst needs room for its own length + n +
       1. */
    char *d = dst + ob_strlen(dst);
    while (n-- && *src) *d++ = *src++;
    *d = 0;
    return dst;
}

int ob_strcmp(const char *a, const char *b) {
    while (*a && *a == *b) ++a, ++b;
    /* Compared as unsigned bytes, so characters from 0x80 up sort after ASCII. */
    return (uint8_t)*a - (uint8_t)*b;
}

int ob_strncmp(const char *a, const char *b, size_t n) {
    for (; n; --n, ++a, ++b) {
        if (*a != *b) return (uint8_t)*a - (uint8_t)*b;
        if (!*a) return 0;
    }
    return 0;
}

char *ob_strchr(const char *s, int c) {
    for (;; ++s) {
        /* Tested before the end check, so searching for 0 finds the terminator itself. */
        if (*s == (char)c) return (char *)s;
        if (!*s) return 0;
    }
}

char *ob_strrchr(const char *s, int c) {
    const char *last = 0;
    for (;; ++s) {
        if (*s == (char)c) last = s;
        if (!*s) return (char *)last;
    }
}

int ob_toupper(int c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
int ob_tolower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

/* The instruction cache holds no stale code for this machine's runtime: code
   is looked up by address each time, so there is nothing to flush. */
void ob_flush_cache(void) {}
