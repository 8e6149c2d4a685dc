#include "frontend/netplay_local_viewport.h"

#include "frontend/frontend_config.h"

void apply_netplay_local_viewport_aspect(bool netplay) {
    if (!netplay || !g_netplay_local_viewport)
        return;
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        g_video_aspect_num = 16;
        g_video_aspect_den = 9;
        break;
    case 2:
        g_video_aspect_num = 21;
        g_video_aspect_den = 9;
        break;
    default:  // none, or adaptive: the frame body follows the split it detects
        break;
    }
}
