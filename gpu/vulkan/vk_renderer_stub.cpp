/*
 * Answers each renderer call with null, zero or no action, and gives the performance query an
 * empty JSON list.
 */
#include "gpu/vulkan/vk_renderer.h"

#include <cstring>

#include "gpu/processor/gpu_backend.h"

const GpuBackend *vk_backend_get() { return nullptr; }
int vk_renderer_init_context(void *) { return 0; }
int vk_renderer_present_vram() { return 0; }
int vk_renderer_present_wide() { return 0; }
void vk_renderer_present_cpu() {}
void vk_renderer_present_blank() {}
void vk_renderer_sync_cpu() {}
void vk_renderer_restage_vram_after_savestate() {}
void vk_renderer_shutdown() {}
void vk_renderer_set_present_mode(int) {}

int vk_perf_json(char *buffer, size_t size) {
    if (!buffer || size <= 2) return 0;
    // Three bytes include the terminating null, which the returned length leaves out.
    memcpy(buffer, "[]", 3);
    return 2;
}
