#pragma once
// The Vulkan renderer is declared but not built: every entry point answers
// "not available" so that the front end stays on OpenGL or software.
#include <cstddef>

struct GpuBackend;
const GpuBackend *vk_backend_get();
int vk_renderer_init_context(void *window);
int vk_renderer_present_vram();
int vk_renderer_present_wide();
void vk_renderer_present_cpu();
void vk_renderer_present_blank();
void vk_renderer_sync_cpu();
void vk_renderer_restage_vram_after_savestate();
void vk_renderer_shutdown();
void vk_renderer_set_present_mode(int mode);
// Writes "[]" and returns 2 when size > 2, else writes nothing and returns 0.
int vk_perf_json(char *buffer, size_t size);
