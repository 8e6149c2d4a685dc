#pragma once
// On-screen display: a toast that expires, a status line that stays, and a
// volume bar shown for two seconds after a volume change. It rasterises small
// ARGB images (0xAARRGGBB, rows from the top, no padding); the presenters
// place them. It also keeps the master output volume. Emulation thread only.
#include <cstdint>

#include "frontend/frame/host_volume.h"

struct SDL_Renderer;

constexpr int OSD_TEXT_MAX = 63;  // characters kept of a toast or status
constexpr int OSD_TOAST_DEFAULT_MS = 2000;
constexpr int OSD_VOLUME_W = 32;
constexpr int OSD_VOLUME_H = 240;

// Panels drawn by other subsystems on the SDL path (the rewind panel, the
// savestate menu). Any entry may be null.
struct OsdPanels {
    int (*rewind_needs_present)();
    int (*rewind_image)(const uint32_t **px, int *w, int *h);
    float (*rewind_slide)();
    int (*savestate_menu_needs_present)();
    int (*savestate_menu_image)(const uint32_t **px, int *w, int *h);
};
void host_osd_set_panels(const OsdPanels *panels);

void host_osd_push(const char *text, int ms);
// The latest toast's text (empty once it was hidden) and how many toasts were
// pushed since the last reset.
const char *host_osd_toast_text();
uint32_t host_osd_toasts_pushed();
// A non-empty text shows the status line; null or empty clears it and
// returns whether one was shown.
int host_osd_set_status(const char *text);
void host_volume_set(int v);
int host_volume_adjust(int delta);

int host_osd_needs_present();
int host_osd_image(const uint32_t **px, int *w, int *h);
int host_osd_volume_image(const uint32_t **px, int *w, int *h);
int host_osd_present_done();
void host_osd_draw_sdl(SDL_Renderer *renderer);

// Back to a new process's state (tests, session restart).
void host_osd_reset();
