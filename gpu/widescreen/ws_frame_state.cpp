// The widescreen engine's state keyed to presented frames: the activity
// stamps and counts that decide whether a frame is engaged, the overhang and
// backdrop-phase tracking, the per-frame movie check, the sprite tags and the
// aspect cone's memory of objects. None of it is in the machine's snapshot;
// whoever winds the frame counter back (the self-check's replays) winds this
// back with it, or the stamps of the frames left behind lie in the future and
// the first frames after the load are judged plain 4:3.
#include <cstring>

#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_frame_state.h"
#include "gpu/widescreen/ws_gpu_services.h"

namespace {

struct Span {
    void *data;
    size_t bytes;
};

template <class F>
void each_span(F &&f) {
    const Span fixed[] = {
        {&ws_gte_frame, sizeof ws_gte_frame},
        {&ws_gte_count, sizeof ws_gte_count},
        {&ws_gte_prev_verts, sizeof ws_gte_prev_verts},
        {&ws_last_gte_stamp, sizeof ws_last_gte_stamp},
        {&ws_last_world3d_stamp, sizeof ws_last_world3d_stamp},
        {&ws_sust_world3d_stamp, sizeof ws_sust_world3d_stamp},
        {&ws_last_tag_stamp, sizeof ws_last_tag_stamp},
        {&s_ws_fmv_frame_cache, sizeof s_ws_fmv_frame_cache},
        {&s_ws_fmv_cached, sizeof s_ws_fmv_cached},
        {&ws_last_3d_stamp, sizeof ws_last_3d_stamp},
        {&s_bg_phase_frame, sizeof s_bg_phase_frame},
        {&s_bg_phase_over, sizeof s_bg_phase_over},
        {&ws_ovh_frame, sizeof ws_ovh_frame},
        {&ws_ovh_count, sizeof ws_ovh_count},
        {&ws_ovh_prev, sizeof ws_ovh_prev},
        {&ws_last_ovh_stamp, sizeof ws_last_ovh_stamp},
        {&ws_sust_ovh_stamp, sizeof ws_sust_ovh_stamp},
        {ws_tags, sizeof ws_tags},
    };
    for (const Span &s : fixed) f(s);
    Span objects{}, latched{};
    ws_aspect_cone_memory(&objects.data, &objects.bytes, &latched.data, &latched.bytes);
    f(objects);
    f(latched);
}

}  // namespace

size_t gpu_ws_frame_state_bytes() {
    size_t n = 0;
    each_span([&](const Span &s) { n += s.bytes; });
    return n;
}

void gpu_ws_frame_state_save(uint8_t *out) {
    each_span([&](const Span &s) {
        std::memcpy(out, s.data, s.bytes);
        out += s.bytes;
    });
}

void gpu_ws_frame_state_restore(const uint8_t *in) {
    each_span([&](const Span &s) {
        std::memcpy(s.data, in, s.bytes);
        in += s.bytes;
    });
}
