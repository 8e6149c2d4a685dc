#pragma once
// Small helpers the settings operations share.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "launcher/model/launcher_model.h"

namespace launcher_ops {

// The model to read from: a null model reads as the zero model.
const LauncherModel &or_zero(const LauncherModel *m);

inline int clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The position of `v` in `table`, or -1.
template <int N>
int index_of(const int (&table)[N], int v) {
    for (int i = 0; i < N; i++)
        if (table[i] == v) return i;
    return -1;
}

// The entry after `v` in the cycle `table` (wrapping), or `fallback` for a value outside it.
template <int N>
int next_in(const int (&table)[N], int v, int fallback) {
    const int i = index_of(table, v);
    return i < 0 ? fallback : table[(i + 1) % N];
}

// The next index of a list of n > 0 entries: the stored index clamped to the
// list (a negative one counting as 0), plus 1, modulo n.
inline int step_clamped(int v, int n) { return (clamp(v, 0, n - 1) + 1) % n; }
// (v + 1) modulo n, never negative, for a list of n > 0 entries.
inline int step_modulo(int v, int n) { return int(((int64_t(v) + 1) % n + n) % n); }

// The list entry at the clamped index, or `fallback` for a missing entry.
inline const char *list_entry(const char *const *list, int count, int index, const char *fallback) {
    if (!list || count <= 0) return fallback;
    const char *s = list[clamp(index, 0, count - 1)];
    return s ? s : fallback;
}

template <size_t N>
const char *format_into(char (&buf)[N], const char *fmt, ...) __attribute__((format(printf, 2, 3)));
template <size_t N>
const char *format_into(char (&buf)[N], const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, N, fmt, ap);
    va_end(ap);
    return buf;
}

inline void flip(int32_t &flag) { flag = flag ? 0 : 1; }

}  // namespace launcher_ops
