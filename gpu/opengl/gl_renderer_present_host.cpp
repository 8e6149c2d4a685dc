// The front end's services for the presenter, with their least forms when the
// front end has not given one.
#include <chrono>
#include <thread>

#include "gpu/opengl/gl_renderer_present.h"

static GlPresentHost s_host;

void gl_renderer_set_present_host(const GlPresentHost *host) { s_host = host ? *host : GlPresentHost{}; }

const GlPresentHost &gl_host() { return s_host; }

uint64_t gl_host_ticks() {
    if (s_host.ticks) return s_host.ticks();
    auto d = std::chrono::steady_clock::now().time_since_epoch();
    return (uint64_t)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
}

uint64_t gl_host_frequency() { return s_host.tick_frequency ? s_host.tick_frequency() : 1000000000ull; }

void gl_host_sleep_ms(uint32_t ms) {
    if (s_host.sleep_ms)
        s_host.sleep_ms(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void gl_host_latency_mark(int mark) {
    if (s_host.latency_mark) s_host.latency_mark(mark);
}
