/*
 * Keeps the OpenGL entry points as lists that name each function once, beside the suffix of its
 * PFNGL...PROC type. The struct expands the lists into pointer fields and the loaders expand the
 * same lists into lookups, so a name added to a list gains both its field and its lookup. A caller
 * hands over a lookup function with an opaque user pointer, loads the base set, then the pipeline
 * set, and from then on calls through the global table.
 */
#pragma once
// OpenGL entry points, looked up through the window system's loader so that
// the renderer links no GL library itself. Main thread only.
#include <GL/glcorearb.h>

// X(name, PFN suffix): required entry points. The base set (1.x) is used by
// context set-up before the pipeline's own set.
// clang-format off
#define GL_PROCS_BASE(X)                                                                       \
    X(GetString, GETSTRING) X(GetError, GETERROR) X(Enable, ENABLE) X(Disable, DISABLE)        \
    X(Viewport, VIEWPORT) X(Scissor, SCISSOR) X(Clear, CLEAR) X(ClearColor, CLEARCOLOR)        \
    X(ClearStencil, CLEARSTENCIL) X(StencilMask, STENCILMASK) X(StencilFunc, STENCILFUNC)      \
    X(StencilOp, STENCILOP) X(ColorMask, COLORMASK) X(BlendFunc, BLENDFUNC)                    \
    X(GenTextures, GENTEXTURES) X(DeleteTextures, DELETETEXTURES)                              \
    X(BindTexture, BINDTEXTURE) X(TexImage2D, TEXIMAGE2D) X(TexSubImage2D, TEXSUBIMAGE2D)      \
    X(TexParameteri, TEXPARAMETERI) X(PixelStorei, PIXELSTOREI) X(ReadPixels, READPIXELS)      \
    X(DrawArrays, DRAWARRAYS) X(Finish, FINISH) X(LineWidth, LINEWIDTH)

// One missing name here makes gl_procs_load_pipeline return 0 even when the others were found.
// BindFragDataLocationIndexed has to be in this set because the textured program binds its second
// colour output with it.
#define GL_PROCS_PIPELINE(X)                                                                   \
    X(CreateShader, CREATESHADER) X(ShaderSource, SHADERSOURCE)                                \
    X(CompileShader, COMPILESHADER) X(GetShaderiv, GETSHADERIV)                                \
    X(GetShaderInfoLog, GETSHADERINFOLOG) X(DeleteShader, DELETESHADER)                        \
    X(CreateProgram, CREATEPROGRAM) X(AttachShader, ATTACHSHADER) X(LinkProgram, LINKPROGRAM)  \
    X(GetProgramiv, GETPROGRAMIV) X(GetProgramInfoLog, GETPROGRAMINFOLOG)                      \
    X(UseProgram, USEPROGRAM) X(GetUniformLocation, GETUNIFORMLOCATION)                        \
    X(Uniform1i, UNIFORM1I) X(Uniform1f, UNIFORM1F) X(Uniform2i, UNIFORM2I)                    \
    X(Uniform4i, UNIFORM4I) X(Uniform2f, UNIFORM2F) X(Uniform4f, UNIFORM4F)                    \
    X(BlendColor, BLENDCOLOR) X(BlendFuncSeparate, BLENDFUNCSEPARATE)                          \
    X(BlendEquationSeparate, BLENDEQUATIONSEPARATE) X(GenVertexArrays, GENVERTEXARRAYS)        \
    X(BindVertexArray, BINDVERTEXARRAY) X(ActiveTexture, ACTIVETEXTURE)                        \
    X(GenBuffers, GENBUFFERS) X(BindBuffer, BINDBUFFER) X(BufferData, BUFFERDATA)              \
    X(VertexAttribPointer, VERTEXATTRIBPOINTER)                                                \
    X(EnableVertexAttribArray, ENABLEVERTEXATTRIBARRAY)                                        \
    X(BindFragDataLocationIndexed, BINDFRAGDATALOCATIONINDEXED)                                \
    X(GenFramebuffers, GENFRAMEBUFFERS) X(BindFramebuffer, BINDFRAMEBUFFER)                    \
    X(DeleteFramebuffers, DELETEFRAMEBUFFERS) X(FramebufferTexture2D, FRAMEBUFFERTEXTURE2D)    \
    X(CheckFramebufferStatus, CHECKFRAMEBUFFERSTATUS) X(BlitFramebuffer, BLITFRAMEBUFFER)      \
    X(GenRenderbuffers, GENRENDERBUFFERS) X(DeleteRenderbuffers, DELETERENDERBUFFERS)          \
    X(BindRenderbuffer, BINDRENDERBUFFER) X(RenderbufferStorage, RENDERBUFFERSTORAGE)          \
    X(FramebufferRenderbuffer, FRAMEBUFFERRENDERBUFFER) X(ClearBufferuiv, CLEARBUFFERUIV)

// Looked up but not required: timer queries serve only diagnostics.
#define GL_PROCS_OPTIONAL(X)                                                                   \
    X(GenQueries, GENQUERIES) X(DeleteQueries, DELETEQUERIES) X(BeginQuery, BEGINQUERY)        \
    X(EndQuery, ENDQUERY) X(GetQueryObjectui64v, GETQUERYOBJECTUI64V)                          \
    X(GetQueryObjectiv, GETQUERYOBJECTIV) X(QueryCounter, QUERYCOUNTER)
// clang-format on

struct GlProcs {
// Turns each pair into a typed field: X(GetError, GETERROR) becomes PFNGLGETERRORPROC GetError, so
// that gl.GetError() reads like the ordinary glGetError().
#define GL_PROC_FIELD(name, up) PFNGL##up##PROC name;
    GL_PROCS_BASE(GL_PROC_FIELD)
    GL_PROCS_PIPELINE(GL_PROC_FIELD)
    GL_PROCS_OPTIONAL(GL_PROC_FIELD)
#undef GL_PROC_FIELD
};
// A single table with static storage, so its pointers are null until a loader has run. Calling
// through a null entry crashes, so the set a function belongs to must be loaded before its first
// use.
extern GlProcs gl;

using GlLookup = void *(*)(void *user, const char *name);
// Each returns 1 when every required entry point of its set was found.
// gl_procs_forget clears the whole table.
int gl_procs_load_base(GlLookup lookup, void *user);
// Also tries the optional set, which has no effect on the result; test those pointers for null
// before use.
int gl_procs_load_pipeline(GlLookup lookup, void *user);
// Use it when the context goes away: on some platforms these pointers hold only for the context
// they were looked up with. Afterwards both sets must be loaded again.
void gl_procs_forget();
