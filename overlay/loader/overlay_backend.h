#pragma once
// Which compiler tier builds native overlays: the one game.toml asks for,
// unless PSX_OVERLAY_BACKEND names another, with "auto" taking gcc when a
// GCC-compatible compiler is on PATH and tcc otherwise.
enum OverlayBackend {
    OVERLAY_BACKEND_AUTO = 0,
    OVERLAY_BACKEND_GCC = 1,
    OVERLAY_BACKEND_TCC = 3,
    OVERLAY_BACKEND_AUTO_NO_GCC = 4
};

// want: the configured tier text (null or empty: auto); gcc_toolchain:
// nonzero when a compiler was found. Returns 1 or 3 and remembers it.
int overlay_backend_resolve(const char *want, int gcc_toolchain);
const char *overlay_backend_name(int code);
int overlay_backend_active();
