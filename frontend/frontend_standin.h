#pragma once
// Steerable front-end values until the front end is built.
struct FrontendStandin {
    int host_volume = 100;  // answer of host_volume_get
};

extern FrontendStandin g_frontend_standin;
void frontend_standin_reset();
