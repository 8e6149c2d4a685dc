/*
 * Bounded text copying, one shared zeroed model for null callers, and the hand-back of the
 * settings.
 */
#include "launcher/model/launcher_model.h"

#include <cstring>

#include "launcher/model/launcher_ops_internal.h"

void launcher_copy_text(char *dst, size_t size, const char *src) {
    if (!dst || size == 0) return;
    // Reading stops at size - 1, which leaves one byte for the terminator.
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = '\0';
}

const LauncherModel &launcher_ops::or_zero(const LauncherModel *m) {
    static const LauncherModel kZero{};
    return m ? *m : kZero;
}

void launcher_model_commit(const LauncherModel *m, TovrelLauncherCSettings *out) {
    if (m && out) std::memcpy(out, &m->settings, sizeof *out);
}
