// GLSL sources of the backend's programs and their building.
#include <cstdio>
#include <initializer_list>

#include "gpu/opengl/gl_renderer_procs.h"
#include "gpu/opengl/gl_renderer_state.h"

// Full-screen triangle from gl_VertexID (pack, stencil); the present form adds
// texture coordinates from u_uv_rect (x, y, w, h).
static const char *FULLSCREEN_VS = R"(#version 330
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Present vertex stage: the viewport's top left shows (u_uv_rect.x, .y), its
// bottom right (.z, .w).
static const char *PRESENT_VS = R"(#version 330
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    v_uv = mix(u_uv_rect.xy, u_uv_rect.zw, vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5));
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

// Darkening between source lines; it fades in between one and two output
// pixels per source line and is full from two on.
#define SCANLINE_GLSL                                                       \
    "uniform int u_scanline;\n"                                             \
    "uniform float u_scanline_strength;\n"                                  \
    "uniform float u_scanline_lines;\n"                                     \
    "uniform float u_scanline_scale;\n"                                     \
    "vec3 scanlines(vec3 rgb, float v) {\n"                                 \
    "    if (u_scanline == 0) return rgb;\n"                                \
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"           \
    "    if (gate <= 0.0) return rgb;\n"                                    \
    "    float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"     \
    "    return rgb * (1.0 - u_scanline_strength * gate * (1.0 - beam));\n" \
    "}\n"

// Plain fetch, sharp bilinear (each texel a flat block with a one-pixel blend
// at its edges) or bicubic (Catmull-Rom from nine bilinear fetches).
static const char *PRESENT_FS = "#version 330\n" SCANLINE_GLSL R"(
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
in vec2 v_uv;
out vec4 frag;
vec3 sharp_bilinear(vec2 uv) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * u_tex_size;
    vec2 f = texel - floor(texel) - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 g = (f - clamp(f, -band, band)) * scale + 0.5;
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return texture(u_tex, clamp((floor(texel) + g) / u_tex_size, lo, hi)).rgb;
}
vec3 bicubic(vec2 uv) {
    vec2 pos = uv * u_tex_size;
    vec2 t1 = floor(pos - 0.5) + 0.5;
    vec2 f = pos - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 t12 = (t1 + w2 / w12) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec3 r0 = texture(u_tex, vec2(t0.x, t0.y)).rgb * w0.x + texture(u_tex, vec2(t12.x, t0.y)).rgb * w12.x +
              texture(u_tex, vec2(t3.x, t0.y)).rgb * w3.x;
    vec3 r1 = texture(u_tex, vec2(t0.x, t12.y)).rgb * w0.x + texture(u_tex, vec2(t12.x, t12.y)).rgb * w12.x +
              texture(u_tex, vec2(t3.x, t12.y)).rgb * w3.x;
    vec3 r2 = texture(u_tex, vec2(t0.x, t3.y)).rgb * w0.x + texture(u_tex, vec2(t12.x, t3.y)).rgb * w12.x +
              texture(u_tex, vec2(t3.x, t3.y)).rgb * w3.x;
    return r0 * w0.y + r1 * w12.y + r2 * w3.y;
}
void main() {
    vec3 c;
    if (u_sharp == 1) c = sharp_bilinear(v_uv);
    else if (u_sharp == 2) c = bicubic(v_uv);
    else c = texture(u_tex, v_uv).rgb;
    frag = vec4(scanlines(c, v_uv.y), 1.0);
}
)";

// Display layers keep their alpha so that blending can compose them.
static const char *LAYER_FS = R"(#version 330
uniform sampler2D u_tex;
in vec2 v_uv;
out vec4 frag;
void main() { frag = texture(u_tex, v_uv); }
)";

// Mix of two frames. Change-adaptive mode switches strongly changing pixels
// from the previous to the current frame at the interval's midpoint instead
// of showing both half-transparent.
static const char *INTERP_FS = "#version 330\n" SCANLINE_GLSL R"(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec3 a = texture(u_prev, v_uv).rgb;
    vec3 b = texture(u_curr, v_uv).rgb;
    float w = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(a - b);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        w = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    frag = vec4(scanlines(mix(a, b, w), v_uv.y), 1.0);
}
)";

// VRAM position to clip space; x goes through the wide-surface stretch first:
// uniform about the centre, or (negative scale) only beyond the centre's half
// width on either side.
#define VRAM_POS_GLSL                                                                          \
    "uniform float u_shift;\n"                                                                 \
    "uniform float u_xscale;\n"                                                                \
    "uniform float u_xcenter;\n"                                                               \
    "uniform float u_xoff;\n"                                                                  \
    "uniform float u_xhalf;\n"                                                                 \
    "float stretch_x(float x) {\n"                                                             \
    "    if (u_xscale >= 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;\n"                \
    "    float s = -u_xscale, h = u_xhalf / s;\n"                                              \
    "    float l = u_xcenter - h, r = u_xcenter + h;\n"                                        \
    "    if (x < l) return l + (x - l) * s;\n"                                                 \
    "    if (x > r) return r + (x - r) * s;\n"                                                 \
    "    return x;\n"                                                                          \
    "}\n"                                                                                      \
    "vec4 vram_pos(vec2 p) {\n"                                                                \
    "    float x = stretch_x(p.x);\n"                                                          \
    "    return vec4((x + u_shift + u_xoff) / u_xhalf - 1.0, (p.y + u_shift) / 256.0 - 1.0,\n" \
    "                0.0, 1.0);\n"                                                             \
    "}\n"

// Vertex stage for untextured primitives. Leaving the shift aside, the initial uniforms map x = 0,
// 512, 1024 to clip -1, 0, 1 and y = 256 to 0; y is not flipped, so VRAM row 0 lands on the
// target's lowest row. A negative u_xscale keeps the middle unstretched: with scale -2, centre 200
// and half width 200, h is 100, so 100..300 stays put while x = 50 moves to 0 and x = 350 to 400.
// Colour sits at location 1 here but at location 2 in TEX_VS, so the two programs need different
// attribute set-up.
static const char *GEO_VS = "#version 330\n" VRAM_POS_GLSL R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
out vec4 v_col;
void main() {
    v_col = a_col;
    gl_Position = vram_pos(a_pos);
}
)";

// Alpha passes through untouched. PACK_FS and BLIT_FS read an alpha of 0.5 or more as the mask
// bit, so the vertex colour has to carry that bit wherever one of them reads the result.
static const char *GEO_FS = R"(#version 330
in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
)";

// Sends the texture coordinate down twice, once interpolated linearly on screen and once with
// perspective, and v_persp picks one in the fragment stage. Flat outputs come from a single vertex
// of the primitive, so its vertices must agree on page, CLUT, depth, limits and mode, and a_q must
// be positive on all of them or on none. a_depth selects the decode: 0 packs four texels to a VRAM
// word, 1 packs two, other values read the word directly. At depth 0, u = 6 reads word 1 of the
// row and takes its bits 8..11 as the CLUT index.
static const char *TEX_VS = "#version 330\n" VRAM_POS_GLSL R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
noperspective out vec2 v_uv;
out vec2 v_uv_p;
noperspective out vec4 v_col;
flat out vec2 v_tpage;
flat out vec2 v_clut;
flat out float v_depth;
flat out float v_raw;
flat out vec4 v_limits;
flat out float v_semi;
flat out float v_persp;
void main() {
    v_uv = a_uv;
    v_uv_p = a_uv;
    v_col = a_col;
    v_tpage = a_tpage;
    v_clut = a_clut;
    v_depth = a_depth;
    v_raw = a_raw;
    v_limits = a_limits;
    v_semi = a_semi;
    v_persp = a_q > 0.0 ? 1.0 : 0.0;
    vec4 p = vram_pos(a_pos);
    // w = 1/q makes v_uv_p perspective-correct; the position is unchanged.
    gl_Position = a_q > 0.0 ? p * (1.0 / a_q) : p;
}
)";

// Texel decode from the packed 15-bit VRAM (4-bit and 8-bit through the
// CLUT), texture window or limits, nearest or bilinear, modulation and the
// dual-source semi-transparency factor.
static const char *TEX_FS = R"(#version 330
uniform usampler2D u_vram;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_filter;
uniform float u_shift;
noperspective in vec2 v_uv;
in vec2 v_uv_p;
noperspective in vec4 v_col;
flat in vec2 v_tpage;
flat in vec2 v_clut;
flat in float v_depth;
flat in float v_raw;
flat in vec4 v_limits;
flat in float v_semi;
flat in float v_persp;
out vec4 frag;
out vec4 blend_factor;
uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }
uint texel(ivec2 uv) {
    uv &= 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        uv = (uv & ~(u_twin.xy * 8)) | ((u_twin.zw & u_twin.xy) * 8);
    } else {
        uv = clamp(uv, ivec2(v_limits.xy), ivec2(v_limits.zw));
    }
    ivec2 page = ivec2(v_tpage);
    ivec2 clut = ivec2(v_clut);
    int depth = int(v_depth);
    if (depth == 0) {
        uint w = vram_at(page.x + (uv.x >> 2), page.y + uv.y);
        return vram_at(clut.x + int((w >> uint((uv.x & 3) * 4)) & 15u), clut.y);
    }
    if (depth == 1) {
        uint w = vram_at(page.x + (uv.x >> 1), page.y + uv.y);
        return vram_at(clut.x + int((w >> uint((uv.x & 1) * 8)) & 255u), clut.y);
    }
    return vram_at(page.x + uv.x, page.y + uv.y);
}
vec3 rgb_of(uint t) {
    return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0;
}
void main() {
    vec2 uv = v_persp > 0.5 ? v_uv_p : v_uv;
    vec3 rgb;
    bool m;
    if (u_filter == 0) {
        uint t = texel(ivec2(floor(uv)));
        if (t == 0u) discard;
        rgb = rgb_of(t);
        m = (t & 0x8000u) != 0u;
    } else {
        vec2 c = uv + u_shift;
        ivec2 base = ivec2(floor(c));
        vec2 f = fract(c) - 0.5;
        ivec2 dir = ivec2(f.x >= 0.0 ? 1 : -1, f.y >= 0.0 ? 1 : -1);
        vec2 wn = abs(f);  // weight of the neighbour on each axis
        uint t00 = texel(base);
        if (t00 == 0u) discard;
        uint t10 = texel(base + ivec2(dir.x, 0));
        uint t01 = texel(base + ivec2(0, dir.y));
        uint t11 = texel(base + dir);
        vec4 w = vec4((1.0 - wn.x) * (1.0 - wn.y), wn.x * (1.0 - wn.y), (1.0 - wn.x) * wn.y,
                      wn.x * wn.y);
        w *= vec4(t00 != 0u, t10 != 0u, t01 != 0u, t11 != 0u);
        float sum = w.x + w.y + w.z + w.w;
        rgb = (rgb_of(t00) * w.x + rgb_of(t10) * w.y + rgb_of(t01) * w.z + rgb_of(t11) * w.w) / sum;
        float mw = (float((t00 & 0x8000u) != 0u) * w.x + float((t10 & 0x8000u) != 0u) * w.y +
                    float((t01 & 0x8000u) != 0u) * w.z + float((t11 & 0x8000u) != 0u) * w.w) / sum;
        m = mw >= 0.5;
    }
    if (u_semipass == 1 && m) discard;
    if (u_semipass == 2 && !m) discard;
    if (v_raw == 0.0) {
        // The console's modulation on 5-bit channels: (texel * (colour >> 3)) >> 4,
        // so that a neutral colour (128) keeps every texel exactly.
        ivec3 t5 = ivec3(floor(rgb * 31.0 + 0.5));
        ivec3 m5 = ivec3(floor(v_col.rgb * 255.0 + 0.5)) >> 3;
        rgb = vec3(min((t5 * m5) >> 4, ivec3(31))) / 31.0;
    }
    float dst = 0.0;
    if (u_semimode == 4 && v_semi > 0.5 && m) {
        int mode = int(v_semi + 0.5) - 1;
        if (mode == 0) {
            dst = 0.5;
            rgb *= 0.5;
        } else if (mode == 1 || mode == 3) {
            dst = 1.0;
            if (mode == 3) rgb *= 0.25;
        }
    }
    frag = vec4(rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, dst);
}
)";

// Same mapping as vram_pos with the half width fixed at 512 and no stretch. No texture coordinate
// is needed, because BLIT_FS derives the source texel from the target pixel: with a divisor of 4
// and an offset of 10, pixel column 43 reads column 43 / 4 + 10 = 20.
static const char *BLIT_VS = R"(#version 330
uniform float u_shift;
layout(location = 0) in vec2 a_pos;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0,
                       0.0, 1.0);
}
)";

// Exact integer fetch; alpha >= 0.5 is the mask bit. Pass 1 keeps texels
// without it, pass 2 texels with it, so each pass can set its own stencil.
static const char *BLIT_FS = R"(#version 330
uniform sampler2D u_src;
uniform int u_src_div;
uniform ivec2 u_src_off;
uniform int u_stp_pass;
uniform int u_maskset;
out vec4 frag;
void main() {
    ivec2 p = ivec2(floor(gl_FragCoord.xy)) / u_src_div + u_src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool m = t.a >= 0.5;
    if (u_stp_pass == 1 && m) discard;
    if (u_stp_pass == 2 && !m) discard;
    frag = vec4(t.rgb, (m || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// High-resolution RGBA to the console's 15-bit word, from the top-left sample
// of each S x S block.
static const char *PACK_FS = R"(#version 330
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag;
uint c5(float c) { return uint(c * 255.0 + 0.5) >> 3; }
void main() {
    vec4 c = texelFetch(u_hr, ivec2(floor(gl_FragCoord.xy)) * u_scale, 0);
    frag = c5(c.r) | (c5(c.g) << 5) | (c5(c.b) << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

// Used for its discard: pixels whose alpha lacks the mask bit produce no fragment, so the stencil
// operation touches just the masked ones. The survivors output zero, so colour writes must be
// masked off if the target's colours are to be kept. The source is read at the same pixel
// position, hence it must have the target's resolution.
static const char *STENCIL_FS = R"(#version 330
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(floor(gl_FragCoord.xy)), 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

// Logs a failed step with the object's info log (at most 1024 bytes).
static void log_failure(const char *what, PFNGLGETSHADERINFOLOGPROC get_log, GLuint id) {
    // Zero-filled so that an empty string is printed when GL writes no log.
    char log[1024] = {0};
    // The shader and program log functions share one signature, which lets both callers pass
    // theirs through this type. The size given includes the terminating zero.
    get_log(id, sizeof log, nullptr, log);
    printf("psxtovrel: GL %s failed: %s\n", what, log);
}

// Returns a shader the caller must delete, or 0 after logging. GL never hands out 0 as a shader
// name, so it can stand for failure.
static uint32_t compile(GLenum type, const char *src) {
    GLuint sh = gl.CreateShader(type);
    // A null length array tells GL that the source ends at its terminating zero.
    gl.ShaderSource(sh, 1, &src, nullptr);
    gl.CompileShader(sh);
    // Starts at 0 so that a status query that itself fails, as for shader name 0, also counts as a
    // failed compile.
    GLint ok = 0;
    gl.GetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        log_failure("shader compile", gl.GetShaderInfoLog, sh);
        gl.DeleteShader(sh);
        return 0;
    }
    return sh;
}

// Compiles both stages and links them into a program the caller owns; 0 stands for failure. The
// fragment source is not compiled once the vertex stage has failed, so the log shows the first
// error only.
static uint32_t build(const char *vs_src, const char *fs_src, bool dual_source) {
    uint32_t vs = compile(GL_VERTEX_SHADER, vs_src);
    uint32_t fs = vs ? compile(GL_FRAGMENT_SHADER, fs_src) : 0;
    if (!vs || !fs) {
        // Only the vertex shader can be left over here, since compile has already deleted a
        // fragment shader that failed.
        if (vs) gl.DeleteShader(vs);
        return 0;
    }
    GLuint p = gl.CreateProgram();
    gl.AttachShader(p, vs);
    gl.AttachShader(p, fs);
    // Output bindings take effect at link time, so they must come before LinkProgram. Both outputs
    // go to colour buffer 0; index 1 feeds the blend unit as the second source instead of being
    // written. TEX_FS puts the weight of the existing pixel in its alpha: v_semi = 1 gives mode 0,
    // which halves the texel and sets 0.5, and v_semi = 4 gives mode 3, which quarters the texel
    // and sets 1. Under a blend of GL_ONE and GL_SRC1_ALPHA these yield B/2 + F/2 and B + F/4, and
    // a weight of 0 draws opaque.
    if (dual_source) {
        gl.BindFragDataLocationIndexed(p, 0, 0, "frag");
        gl.BindFragDataLocationIndexed(p, 0, 1, "blend_factor");
    }
    gl.LinkProgram(p);
    // Deleting an attached shader only marks it; GL frees it together with the program. The linked
    // program does not need the names any more.
    gl.DeleteShader(vs);
    gl.DeleteShader(fs);
    GLint ok = 0;
    gl.GetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        log_failure("program link", gl.GetProgramInfoLog, p);
        return 0;
    }
    return p;
}

// Asks a linked program for every uniform name used by any of the shaders. A name the program
// lacks, or one the linker dropped as unused, yields -1, and GL silently ignores a glUniform call
// on -1. One struct therefore serves all programs, but a misspelt name goes unnoticed as well. A
// new uniform needs its lookup here besides its declaration in the GLSL.
static void lookup_uniforms(GlProgram &p) {
    auto at = [&](const char *n) { return (int)gl.GetUniformLocation(p.id, n); };
    p.u_shift = at("u_shift"), p.u_xscale = at("u_xscale"), p.u_xcenter = at("u_xcenter");
    p.u_xoff = at("u_xoff"), p.u_xhalf = at("u_xhalf");
    p.u_src = at("u_src"), p.u_maskset = at("u_maskset"), p.u_src_div = at("u_src_div");
    p.u_src_off = at("u_src_off"), p.u_stp_pass = at("u_stp_pass");
    p.u_hr = at("u_hr"), p.u_scale = at("u_scale");
    p.u_tex = at("u_tex"), p.u_uv_rect = at("u_uv_rect"), p.u_filter = at("u_filter");
    p.u_tex_size = at("u_tex_size"), p.u_sharp_scale = at("u_sharp_scale"), p.u_sharp = at("u_sharp");
    p.u_scanline = at("u_scanline"), p.u_scanline_strength = at("u_scanline_strength");
    p.u_scanline_lines = at("u_scanline_lines"), p.u_scanline_scale = at("u_scanline_scale");
    p.u_prev = at("u_prev"), p.u_curr = at("u_curr"), p.u_alpha = at("u_alpha");
    p.u_blend_mode = at("u_blend_mode");
    p.u_vram = at("u_vram"), p.u_twin = at("u_twin"), p.u_semipass = at("u_semipass");
    p.u_semimode = at("u_semimode");
}

// Builds one table entry and fills in its locations. The entry is reset first, so no location of
// an earlier program survives a failed build. The earlier program itself is not deleted here, only
// its name overwritten.
static int build_one(GlProgram &p, const char *vs, const char *fs, bool dual_source = false) {
    p = GlProgram{};
    p.id = build(vs, fs, dual_source);
    if (!p.id) return 0;
    lookup_uniforms(p);
    return 1;
}

// Builds the programs that put a picture on screen, apart from the drawing set, so that either
// group can be built without the other. They share PRESENT_VS, whose triangle (-1,-1), (3,-1),
// (-1,3) covers the whole viewport; a draw needs three vertices and no attributes, though a core
// profile still wants a vertex array bound.
int gl_programs_build_present(GlObjects &obj) {
    GlProgram *p = obj.prog;
    // The chain stops at the first failure, leaving later entries as they were. In INTERP_FS's
    // adaptive mode a change above 0.20 gives safe = 0, so an alpha of 0.3 shows the previous
    // frame alone and 0.6 the current one; below 0.08 the plain mix remains.
    return build_one(p[GLP_PRESENT], PRESENT_VS, PRESENT_FS) && build_one(p[GLP_INTERP], PRESENT_VS, INTERP_FS) &&
           build_one(p[GLP_LAYER], PRESENT_VS, LAYER_FS);
}

// Builds the programs that work on VRAM contents, with the same stop at the first failure. PACK_FS
// outputs an unsigned integer, so its target must have an unsigned integer format. Opaque full red
// packs to 31 with the mask bit added, 0x801F.
int gl_programs_build(GlObjects &obj) {
    GlProgram *p = obj.prog;
    // TEX_FS is the only source with a blend_factor output, hence the only dual-source build. Its
    // bilinear path gives fully zero neighbours no weight, which keeps transparent texels from
    // darkening edges. Dividing by the weight sum is sound: the base texel has passed the zero
    // test, and each neighbour weight is at most 0.5, so the base alone contributes at least 0.25.
    return build_one(p[GLP_GEO], GEO_VS, GEO_FS) && build_one(p[GLP_TEX], TEX_VS, TEX_FS, true) &&
           build_one(p[GLP_BLIT], BLIT_VS, BLIT_FS) && build_one(p[GLP_PACK], FULLSCREEN_VS, PACK_FS) &&
           build_one(p[GLP_STENCIL], FULLSCREEN_VS, STENCIL_FS);
}

// Call it with the context current, after gl_programs_build has succeeded and cx.scale is set to
// at least 1. The shift is in VRAM pixels: scale 1 gives 0.484375 and scale 4 gives 0.109375. A
// change of scale needs another call. Uniform values belong to the program and survive switching,
// so they hold until something sets them again.
void gl_programs_set_initial_uniforms(const GlRenderer &glr) {
    // Moves vertices so that pixel-centre sampling lands on the console's grid.
    float shift = 0.5f / (float)glr.cx.scale - 0.015625f;
    // These two include vram_pos and need its stretch set to neutral.
    for (int which : {GLP_GEO, GLP_TEX}) {
        const GlProgram &p = glr.obj.prog[which];
        gl.UseProgram(p.id);
        // Uniforms start at 0 after linking, and a scale of 0 would draw every x onto the centre.
        // With 1 and a centre of 0, stretch_x returns x unchanged.
        gl.Uniform1f(p.u_xscale, 1.0f);
        gl.Uniform1f(p.u_xcenter, 0.0f);
        gl.Uniform1f(p.u_xoff, 0.0f);
        // Half of the 1024-pixel VRAM width. vram_pos divides by it, so it must never stay at 0; a
        // target of another width needs its own half width here.
        gl.Uniform1f(p.u_xhalf, 512.0f);
        // Reaches both stages of the textured program, because a uniform of the same name and type
        // in both links into one. The bilinear path adds it to the texture coordinate to make up
        // for the moved vertices.
        gl.Uniform1f(p.u_shift, shift);
    }
    // Copies need the same shift as drawn primitives, or a copied rectangle would cover slightly
    // different pixels than a drawn one with equal corners.
    gl.UseProgram(glr.obj.prog[GLP_BLIT].id);
    gl.Uniform1f(glr.obj.prog[GLP_BLIT].u_shift, shift);
    // Leaves no program bound, so each later draw has to select its own.
    gl.UseProgram(0);
}
