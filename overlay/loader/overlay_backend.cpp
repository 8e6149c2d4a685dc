/*
 * Settles on the gcc or tcc tier from the configured text, the environment and whether a compiler
 * was found, and keeps the result for later queries.
 */
#include "overlay/loader/overlay_backend.h"
#include "platform/env/psx_env.h"

#include <cstdlib>
#include <cstring>

namespace {

// Stays "auto" until overlay_backend_resolve has run; after that it is gcc or tcc.
int s_backend = OVERLAY_BACKEND_AUTO;

// The tier a text names exactly, or -1.
int named(const char *text) {
    if (!text) return -1;
    if (!std::strcmp(text, "auto")) return OVERLAY_BACKEND_AUTO;
    if (!std::strcmp(text, "gcc")) return OVERLAY_BACKEND_GCC;
    if (!std::strcmp(text, "tcc")) return OVERLAY_BACKEND_TCC;
    if (!std::strcmp(text, "auto-no-gcc")) return OVERLAY_BACKEND_AUTO_NO_GCC;
    return -1;
}

}  // namespace

int overlay_backend_resolve(const char *want, int gcc_toolchain) {
    int request = named(want);
    if (request < 0) request = OVERLAY_BACKEND_AUTO;
    const char *env = psx_env_text(PsxEnv::PSX_OVERLAY_BACKEND);
    // An environment text that names no tier is ignored, so the configured request stands.
    if (env && named(env) >= 0) request = named(env);
    int effective = OVERLAY_BACKEND_TCC;
    // An explicit "gcc" is taken even without a toolchain, while "auto-no-gcc" ends as tcc even
    // with one.
    if (request == OVERLAY_BACKEND_GCC || (request == OVERLAY_BACKEND_AUTO && gcc_toolchain))
        effective = OVERLAY_BACKEND_GCC;
    s_backend = effective;
    return effective;
}

const char *overlay_backend_name(int code) {
    switch (code) {
        case OVERLAY_BACKEND_GCC: return "gcc";
        case OVERLAY_BACKEND_TCC: return "tcc";
        case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
        default: return "auto";
    }
}

int overlay_backend_active() { return s_backend; }
