#include "tools/psxtovrel_run/guest_runner.h"

#include <algorithm>

#include "devices/spu.h"
#include "runtime/psx_cycles.h"

namespace {

std::vector<int16_t> s_audio;  // interleaved stereo at 44,100 Hz
uint64_t s_audio_frames;

// The SPU makes one stereo frame every 768 CPU cycles; it is drawn up to the
// guest's present time at each VBlank, so the sound never depends on the host.
void render_audio_to_now() {
    const uint64_t due = psx_cycle_count / 768;
    int16_t chunk[SPU_MAX_RENDER_FRAMES * 2];
    while (s_audio_frames < due) {
        const int n = (int)std::min<uint64_t>(due - s_audio_frames, SPU_MAX_RENDER_FRAMES);
        spu_render(chunk, n);
        s_audio.insert(s_audio.end(), chunk, chunk + 2 * n);
        s_audio_frames += n;
    }
}

}  // namespace

bool guest_runner_load(const std::string &exe_path, std::string &error) {
    if (!guest_harness_load_file(exe_path, error)) return false;
    s_audio.clear();
    s_audio_frames = psx_cycle_count / 768;
    return true;
}

const std::vector<int16_t> &guest_runner_audio() { return s_audio; }

GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook) {
    if (!vblanks) return {};
    // Runs inside the VBlank; the harness's stop escape comes after it returns.
    GuestVblankHook with_audio = [&hook](uint64_t vblank) {
        render_audio_to_now();
        if (hook) hook(vblank);
    };
    return guest_harness_run(vblanks, with_audio);
}
