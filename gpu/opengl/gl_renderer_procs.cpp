/*
 * Fills and clears the shared function table by expanding the entry-point lists; a missing
 * required function turns the result to 0 while the remaining lookups still run.
 */
#include "gpu/opengl/gl_renderer_procs.h"

#include <cstring>

GlProcs gl;

#define GL_PROC_LOAD(name, up)                                             \
    gl.name = reinterpret_cast<PFNGL##up##PROC>(lookup(user, "gl" #name)); \
    if (!gl.name) ok = 0;
// Leaves ok alone, so a missing optional entry point shows only as a null pointer.
#define GL_PROC_LOAD_OPTIONAL(name, up) gl.name = reinterpret_cast<PFNGL##up##PROC>(lookup(user, "gl" #name));

int gl_procs_load_base(GlLookup lookup, void *user) {
    int ok = 1;
    GL_PROCS_BASE(GL_PROC_LOAD)
    return ok;
}

int gl_procs_load_pipeline(GlLookup lookup, void *user) {
    int ok = 1;
    GL_PROCS_PIPELINE(GL_PROC_LOAD)
    GL_PROCS_OPTIONAL(GL_PROC_LOAD_OPTIONAL)
    return ok;
}

void gl_procs_forget() { memset(&gl, 0, sizeof gl); }
