/*
 * Wraps the frame body in a callback that counts VBlanks and ends the guest run at a chosen one or
 * on a stop request. Arming resets the shared counters and flags, each VBlank advances them, and
 * boot_vblank_run_ok reads them after the run. Failures to write a file or take a shot do not
 * interrupt the guest; they set s_failed, which is turned into the result at the end.
 */
#include "frontend/boot/boot_vblank.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "devices/audio/audio_trace.h"
#include "diagnostics/crash/psx_stop.h"
#include "frontend/present/present_shot.h"
#include "launcher/model/launcher_boot_timing.h"
#include "platform/env/psx_env.h"
#include "platform/psx_atomic_file.h"
#include "runtime/cycles/psx_clock.h"
#include "runtime/scheduler/psx_scheduler.h"

namespace {

BootVblankFn s_body;
const BootVblankProbe *s_probe;
// Copied from s_probe when arming, so a probe set during a pass takes effect only at the next one.
const BootVblankProbe *s_armed_probe;  // the probe of the armed callback
uint64_t s_stop_at;                    // 0: no stop
uint64_t s_vblanks;
bool s_failed;
bool s_shot_asked;
uint32_t s_shot_seq;

// The sound the SPU made so far (the first audio tap).
void write_sound() {
    const char *path = psx_env_text(PsxEnv::PSX_AUDIO_WAV);
    if (!path) return;
    std::string why;
    if (audio_trace_dump_wav(0, path, -1, 0, &why) < 0) {
        fprintf(stderr, "psxtovrel: PSX_AUDIO_WAV: %s\n", psx_write_failure(path, why).c_str());
        s_failed = true;
    }
}

// The present of the last frame takes the shot; asked for just before it.
void request_present_shot() {
    const char *path = psx_env_text(PsxEnv::PSX_PRESENT_SHOT);
    if (!path) return;
    // Remembered before the request, so that check_present_shot can tell a new shot from an
    // earlier one.
    s_shot_seq = present_shot_seq();
    if (!present_shot_request(path)) {
        fprintf(stderr, "psxtovrel: PSX_PRESENT_SHOT: the request for %s was refused\n", path);
        s_failed = true;
        return;
    }
    s_shot_asked = true;
}

void check_present_shot() {
    if (!s_shot_asked) return;
    // An unchanged number means no present took the shot; a changed one can still stand for a
    // failed shot, so both are tested.
    if (present_shot_seq() == s_shot_seq || !present_shot_ok()) {
        fprintf(stderr, "psxtovrel: PSX_PRESENT_SHOT: no shot was taken at VBlank %llu\n",
                (unsigned long long)s_vblanks);
        s_failed = true;
    }
}

// Inside the VBlank service: the end escape leaves from here, so this frame
// holds plain data only. Only a test build's callback asks a probe.
template <bool kProbed>
void boot_vblank() {
    // Worked out before the count goes up, because the shot must be requested ahead of the
    // present. With a stop at 1 and a count of 0, the first call is the last.
    const bool last = s_stop_at && s_vblanks + 1 == s_stop_at;
    if (last) request_present_shot();
    if (kProbed) s_armed_probe->before_frame(s_vblanks + 1);
    s_body();
    if (++s_vblanks == 1) launcher_boot_timing_mark("guest:first_vblank_presented");
    if (last) {
        printf("psxtovrel: stop after VBlank %llu at guest cycle %llu\n", (unsigned long long)s_vblanks,
               (unsigned long long)psx_get_cycle_count());
        check_present_shot();
        write_sound();
        if (kProbed && !s_armed_probe->at_stop()) s_failed = true;
        launcher_boot_timing_mark("run:stop_files_written");
        // Control leaves the guest here, so the shot check, the sound file and the probe's answer
        // all come before it.
        psx_scheduler_escape(PSX_SCHED_END, 0, 0);
    }
    if (psx_stop_requested()) psx_scheduler_escape(PSX_SCHED_END, 0, 0);
}

}  // namespace

void boot_vblank_set_probe(const BootVblankProbe *probe) { s_probe = probe; }

BootVblankFn boot_vblank_callback(BootVblankFn body) {
    s_stop_at = uint64_t(psx_env_int(PsxEnv::PSX_STOP_VBLANK));
    s_vblanks = 0;
    s_failed = false;
    s_shot_asked = false;
    s_body = body;
    s_armed_probe = s_probe;
    // The choice is made once per pass, so the unprobed callback never touches the null probe
    // pointer.
    if (!s_armed_probe) return boot_vblank<false>;
    s_armed_probe->arm();
    return boot_vblank<true>;
}

bool boot_vblank_run_ok() {
    // A stop at 600 with a guest that ended after 450 fails the run, unless a stop request cut it
    // short. Without a stop VBlank only s_failed counts.
    if (s_stop_at && s_vblanks < s_stop_at && !psx_stop_requested()) {
        fprintf(stderr, "psxtovrel: PSX_STOP_VBLANK=%llu not reached: the guest ended after %llu VBlanks\n",
                (unsigned long long)s_stop_at, (unsigned long long)s_vblanks);
        return false;
    }
    return !s_failed;
}
