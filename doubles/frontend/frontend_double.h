#pragma once
// Steerable front-end values until the front end is built.
struct FrontendDouble {
    int host_volume = 100;  // answer of host_volume_get
};

extern FrontendDouble g_frontend_double;
void frontend_double_reset();
