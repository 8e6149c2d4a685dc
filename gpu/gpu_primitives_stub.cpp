// Drawing primitives (20h-7Fh) are decoded once the rasterizer draws them.
#include "gpu/gpu_state.h"

void gp0_exec_primitive(uint32_t) {}
