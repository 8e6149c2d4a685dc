#include "tools/psxtovrel_run/guest_runner.h"

#include <algorithm>

#include "devices/audio/audio_trace.h"
#include "devices/spu/spu.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/machine/psx_machine_state.h"
#include "tools/psx_mkdisc/wav_file.h"

namespace {

uint64_t s_audio_frames;  // SPU frames due up to the last VBlank
uint64_t s_tap_first;     // tap 0's total when the program was loaded

// The SPU makes one stereo frame every 768 CPU cycles; it is drawn up to the
// guest's present time at each VBlank, so the sound never depends on the host.
// What it made stays in the audio trace's tap 0.
void render_audio_to_now() {
    const uint64_t due = psx_cycle_count / 768;
    int16_t chunk[SPU_MAX_RENDER_FRAMES * 2];
    while (s_audio_frames < due) {
        const int n = (int)std::min<uint64_t>(due - s_audio_frames, SPU_MAX_RENDER_FRAMES);
        spu_render(chunk, n);
        s_audio_frames += n;
    }
}

void anchor_audio_at_now() { s_audio_frames = psx_cycle_count / 768; }

// The guest cycles since the last frame drawn: kept with a saved state.
uint64_t unrendered_cycles() { return psx_cycle_count - s_audio_frames * 768; }

// A restored state draws on from the last frame drawn before its save.
void resume_audio(uint64_t unrendered) {
    if (unrendered > psx_cycle_count) {
        anchor_audio_at_now();
        return;
    }
    s_audio_frames = (psx_cycle_count - unrendered) / 768;
}

}  // namespace

namespace {

// The sound starts with the machine.
void start_sound() {
    anchor_audio_at_now();
    s_tap_first = audio_trace_tap_total(0);
    psx_machine_state_set_host_sync({unrendered_cycles, resume_audio});
}

}  // namespace

bool guest_runner_load(const std::string &exe_path, std::string &error) {
    if (!guest_harness_load_file(exe_path, error)) return false;
    start_sound();
    return true;
}

bool guest_runner_boot_disc(const std::string &image_path, const std::string &bios_rom, std::string &error) {
    if (!guest_harness_boot_disc(image_path, bios_rom, error)) return false;
    start_sound();
    return true;
}

uint64_t guest_runner_audio_frames() { return audio_trace_tap_total(0) - s_tap_first; }

int64_t guest_runner_write_audio(const std::string &path, std::string &error) {
    if (!guest_runner_audio_frames())  // ended before its first VBlank: an empty file
        return wav_write(path, PcmAudio{44100, 2, {}}, error) ? 0 : -1;
    return audio_trace_dump_wav(0, path.c_str(), (int64_t)s_tap_first, 0, &error);
}

GuestRunFigures guest_runner_run(uint64_t vblanks, const GuestVblankHook &hook) {
    if (!vblanks) return {};
    // Runs inside the VBlank; the harness's stop escape comes after it returns.
    GuestVblankHook with_audio = [&hook](uint64_t vblank) {
        render_audio_to_now();
        if (hook) hook(vblank);
    };
    return guest_harness_run(vblanks, with_audio);
}
