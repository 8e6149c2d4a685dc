/*
 * Ends a test run after a chosen number of VBlanks and writes the requested pictures just before.
 * boot_test_vblank_callback resets the count and failure flag for each pass and must run before
 * the guest does; the wrapper it returns runs the frame body, counts, and escapes the scheduler at
 * the limit.
 */
#include "frontend/boot_test_switches.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu/gpu_png.h"
#include "runtime/psx_scheduler.h"

namespace {

BootVblankFn s_body;
uint64_t s_stop_at;
uint64_t s_vblanks;
bool s_failed;

void write_picture(const char *variable, int (*write)(const char *, std::string *)) {
    const char *path = std::getenv(variable);
    if (!path || !path[0])
        return;
    std::string why;
    if (!write(path, &why)) {
        fprintf(stderr, "psxtovrel: %s: cannot write %s: %s\n", variable, path, why.c_str());
        s_failed = true;
    }
}

void write_pictures() {
    write_picture("PSX_TEST_VRAM_PNG", gpu_png_write_vram);
    write_picture("PSX_TEST_DISPLAY_PNG", gpu_png_write_display);
}

// Inside the VBlank service: the end escape leaves from here with plain data only.
void counting_vblank() {
    s_body();
    // With a limit of 3, the first two calls return here and the third writes the pictures and
    // ends the run.
    if (++s_vblanks < s_stop_at)
        return;
    write_pictures();
    psx_scheduler_escape(PSX_SCHED_END, 0, 0);
}

}  // namespace

BootVblankFn boot_test_vblank_callback(BootVblankFn body) {
    const char *stop = std::getenv("PSX_TEST_STOP_VBLANK");
    s_stop_at = stop ? std::strtoull(stop, nullptr, 10) : 0;
    s_vblanks = 0;
    s_failed = false;
    if (!s_stop_at)
        return body;
    s_body = body;
    return counting_vblank;
}

bool boot_test_picture_failed() { return s_failed; }
