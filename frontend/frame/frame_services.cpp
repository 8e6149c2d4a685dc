// The frame services table; frame_service_defaults.cpp fills in its defaults.
#include "frontend/frame/frame_services.h"

FrameServices g_frame_services;
FramePacer s_frame_pacer;
