/*
 * Drives a test run's keyboard and pad log from two environment variables. Arming parses them into
 * file statics and resets the last pad word, so it has to come before the per-frame call. That
 * call logs the guest's pad word first and then, on the chosen VBlank, sends the key press over a
 * private X connection. The connection stays open with the key down until the stop call releases
 * the key and closes it.
 */
#include "tests/boot/probe_keys.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bios/openbios_layout.h"
#include "frontend/boot/host_bringup.h"
#include "runtime/bus/memory.h"

#ifdef PSX_PROBE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#endif

namespace {

uint64_t s_press_at;  // 0: never
char s_key[32];
bool s_pad_words;
// Buttons as last printed; -1 stands for no pad and -2 for nothing printed yet.
int s_last_word;

#ifdef PSX_PROBE_XTEST
Display *s_display;  // our own connection: SDL's belongs to its thread
KeyCode s_code;
int s_x_error;

// Xlib's default handler ends the process on a protocol error; this one keeps the code so
// press_key can report it.
int note_x_error(Display *, XErrorEvent *e) {
    s_x_error = e->error_code;
    return 0;
}

bool press_key() {
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the caller's SDL version filled in first.
    SDL_VERSION(&info.version);
    if (!sdl_window || !SDL_GetWindowWMInfo(sdl_window, &info) || info.subsystem != SDL_SYSWM_X11) {
        std::fprintf(stderr, "psxtovrel: PSX_TEST_KEY_PRESS: the run has no X11 window\n");
        return false;
    }
    s_display = XOpenDisplay(nullptr);
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!s_display || !XTestQueryExtension(s_display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "psxtovrel: PSX_TEST_KEY_PRESS: no X server with the test extension\n");
        return false;
    }
    s_code = XKeysymToKeycode(s_display, XStringToKeysym(s_key));
    if (s_code == 0) {
        std::fprintf(stderr, "psxtovrel: PSX_TEST_KEY_PRESS: no key \"%s\" on this keyboard\n", s_key);
        return false;
    }
    XErrorHandler previous = XSetErrorHandler(note_x_error);
    s_x_error = 0;
    XSetInputFocus(s_display, info.info.x11.window, RevertToParent, CurrentTime);
    XTestFakeKeyEvent(s_display, s_code, True, CurrentTime);
    // Requests are queued and errors come back later, so the sync must finish before the previous
    // handler returns.
    XSync(s_display, False);
    XSetErrorHandler(previous);
    if (s_x_error) {
        std::fprintf(stderr, "psxtovrel: PSX_TEST_KEY_PRESS: the X server refused the press (error %d)\n", s_x_error);
        return false;
    }
    return true;
}

// Does nothing without an open connection, and clearing the pointer makes a second call harmless.
void release_key() {
    if (!s_display) return;
    if (s_code) {
        XTestFakeKeyEvent(s_display, s_code, False, CurrentTime);
        XSync(s_display, False);
    }
    XCloseDisplay(s_display);
    s_display = nullptr;
}
#else
bool press_key() {
    std::fprintf(stderr, "psxtovrel: PSX_TEST_KEY_PRESS: built without the X test extension\n");
    return false;
}
void release_key() {}
#endif

uint32_t ram_word(uint32_t address) {
    uint32_t v = 0;
    // The mask drops the segment bits and aligns to a word: 0x80012346 reads offset 0x12344.
    std::memcpy(&v, memory_get_ram_ptr() + (address & 0x1FFFFC), 4);
    return v;
}

// Port 1's buffer as InitPAD filled it: status 0x00 with a pad, the id, then
// the buttons low byte first.
void print_pad_word(uint64_t vblank) {
    const uint32_t buffer = ram_word(OB_PAD_BUF1) & 0x1FFFFF;
    if (buffer == 0 || buffer + 4 > PSX_RAM_SIZE) return;
    const uint8_t *pad = memory_get_ram_ptr() + buffer;
    // Bytes FF BF give 0xBFFF.
    const int word = pad[0] == 0x00 ? pad[2] | pad[3] << 8 : -1;
    if (word == s_last_word) return;
    s_last_word = word;
    if (word < 0)
        std::printf("psxtovrel: test VBlank %llu guest pad 1 none\n", (unsigned long long)vblank);
    else
        std::printf("psxtovrel: test VBlank %llu guest pad 1 %04X\n", (unsigned long long)vblank, unsigned(word));
}

}  // namespace

void probe_keys_arm() {
    s_press_at = 0;
    s_key[0] = 0;
    const char *press = std::getenv("PSX_TEST_KEY_PRESS");
    unsigned long long at = 0;
    // The width 31 leaves room for the terminator in s_key; "100:k" sets VBlank 100 and key k,
    // while a malformed value leaves the press off.
    if (press && std::sscanf(press, "%llu:%31s", &at, s_key) == 2 && at > 0) s_press_at = at;
    const char *words = std::getenv("PSX_TEST_PAD_WORDS");
    s_pad_words = words && words[0] == '1';
    // Matches no real state, so the first reading is printed even when it is "none".
    s_last_word = -2;
}

bool probe_keys_before_frame(uint64_t vblank) {
    if (s_pad_words) print_pad_word(vblank);
    if (vblank != s_press_at) return true;
    if (!press_key()) return false;
    std::printf("psxtovrel: test key %s pressed at VBlank %llu\n", s_key, (unsigned long long)vblank);
    return true;
}

void probe_keys_stop() { release_key(); }
