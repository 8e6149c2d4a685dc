#pragma once
// Shared set-up of the OpenGL backend tests: an EGL surfaceless context, the
// console VRAM the backend works on, and the software rasterizer as oracle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/opengl/gl_renderer.h"
#include "gpu/opengl/gl_renderer_state.h"
#include "gpu/processor/gpu_backend.h"
#include "gpu/software/sw_renderer.h"
#include "tests/gl/egl_surface.h"

using Vram = std::vector<uint16_t>;
using Ops = std::function<void(const GpuBackend *)>;

// A VRAM of varied words, a fraction with the mask bit, from a fixed seed.
inline Vram pattern_vram(uint32_t seed, int mask_every = 5) {
    Vram v(1024 * 512);
    for (size_t i = 0; i < v.size(); i++) {
        seed = seed * 1664525u + 1013904223u;
        uint16_t w = (uint16_t)(seed >> 16) & 0x7FFF;
        if ((seed >> 8) % mask_every == 0) w |= 0x8000;
        v[i] = w;
    }
    return v;
}

class GlTest : public ::testing::Test {
protected:
    EglSurface egl;
    GlSurface surface{};
    const GpuBackend *gb = nullptr;
    GlRenderer &glr = gl_renderer_state();  // what the tests look into
    Vram vram = Vram(1024 * 512, 0);

    void SetUp() override {
        std::string why = egl_unavailable_reason();
        if (!why.empty()) {
            if (gl_required()) FAIL() << "PSX_REQUIRE_GL is set, but there is no EGL display for OpenGL: " << why;
            GTEST_SKIP() << "no EGL display for OpenGL: " << why;
        }
        surface = egl.surface();
        gb = gl_backend_get();
    }

    void TearDown() override {
        gl_renderer_shutdown();
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_swap_interval(1);
        if (gb) {
            gb->set_scale(1);
            gb->set_mask_bits(0, 0);
        }
        gr_set_backend_table(nullptr);
        glr.coh.up.n = 0;  // writes queued without a context would reach the next test
    }

    // Initialises the backend on `vram` and creates a context at `scale`.
    bool start(int scale = 1, bool quiet = true) {
        gb->init(vram.data());
        gb->set_scale(scale);
        if (quiet) testing::internal::CaptureStdout();
        int ok = gl_renderer_init_context(&surface);
        if (quiet) testing::internal::GetCapturedStdout();
        return ok != 0;
    }

    // The packed GL copy, read straight from the GPU after the pending batches
    // (as the front end flushes them once per frame).
    Vram gl_packed() {
        gl_renderer_flush_cpu_uploads();
        Vram out(1024 * 512);
        EXPECT_EQ(gl_renderer_fbo_peek(0, 0, 1024, 512, out.data()), 1);
        return out;
    }

    // Runs ops on the software rasterizer over a copy of `initial`.
    static Vram oracle(const Vram &initial, const Ops &ops) {
        Vram v = initial;
        SW_BACKEND.init(v.data());
        ops(&SW_BACKEND);
        return v;
    }
};

// Index and words of the first difference, for messages.
inline std::string first_diff(const Vram &a, const Vram &b) {
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) {
            char buf[96];
            snprintf(buf, sizeof buf, "first difference at (%zu, %zu): %04X vs %04X", i & 1023, i >> 10, a[i], b[i]);
            return buf;
        }
    return "equal";
}
