#include "frontend/frame_count.h"

// Tests may set the frame number until the front end is built.
uint64_t s_frame_count = 0;
