#pragma once
// BIOS backends: the translated BIOS images linked into the program, and the
// one the front end activates (runtime/psx_bios_image.h holds what is active).
// Emulation thread only.
#include <cstdint>

#include "runtime/cpu_state.h"
#include "runtime/psx_bios_image.h"

constexpr uint32_t PSX_BIOS_REGISTRY_CAP = 8;
extern const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_CAP];
extern uint32_t psx_bios_registry_count;

// Generated dispatch units register their backend from a static constructor.
// Registering the same backend twice keeps one entry; 0 when the registry is full.
int psx_bios_register_backend(const PsxBiosBackend *backend);

const PsxBiosBackend *psx_bios_find(const char *name);
const PsxBiosBackend *psx_bios_bundled();
int psx_bios_has_selectable();
// 1 when the backend (with an image) is now active; 0 for null or image-less.
int psx_bios_activate(const PsxBiosBackend *backend);
