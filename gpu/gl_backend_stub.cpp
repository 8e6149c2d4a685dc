#include "gpu/gpu_backend.h"

// This build has no OpenGL renderer yet and never a Vulkan one: both answer
// with no table, so the front end falls back to the software backend.
const GpuBackend *gl_backend_get() { return nullptr; }
const GpuBackend *vk_backend_get() { return nullptr; }
