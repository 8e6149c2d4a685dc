// BIOS backend registry and activation.
#include "runtime/psx_bios_backend.h"

#include <cstring>

#include "platform/psx_log.h"
#include "runtime/bios_hle/bios_hle.h"
#include "runtime/bus/memory.h"

const PsxBiosBackend *psx_bios_registry[PSX_BIOS_REGISTRY_CAP];
// Constant initialisation sets this to 0 before any static constructor runs, so backends can
// register from other units in whatever order those start.
uint32_t psx_bios_registry_count = 0;

const PsxBiosBackend *psx_bios_active = nullptr;
PsxBiosImage psx_bios_image = {};
const PsxBiosKernelBody *psx_bios_kernel_bodies = nullptr;
uint32_t psx_bios_kernel_body_count = 0;

// Keeps the pointer, not a copy: the backend must live as long as the registry, which has no
// removal.
int psx_bios_register_backend(const PsxBiosBackend *backend) {
    if (!backend) return 0;
    // Looked up before the capacity test, so a backend already held still gets 1 when the registry
    // is full.
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        if (psx_bios_registry[i] == backend) return 1;
    }
    if (psx_bios_registry_count == PSX_BIOS_REGISTRY_CAP) {
        psx_log(PSX_LOG_CORE, "BIOS registry full (PSX_BIOS_REGISTRY_CAP=%u): backend not registered",
                PSX_BIOS_REGISTRY_CAP);
        return 0;
    }
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

const PsxBiosBackend *psx_bios_find(const char *name) {
    if (!name) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage *image = psx_bios_registry[i]->image;
        // Entries without an image or a name are skipped; of two equal names, the one registered
        // first wins.
        if (image && image->name && std::strcmp(image->name, name) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

const PsxBiosBackend *psx_bios_bundled() {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage *image = psx_bios_registry[i]->image;
        if (image && image->builtin) return psx_bios_registry[i];
    }
    return nullptr;
}

int psx_bios_has_selectable() {
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage *image = psx_bios_registry[i]->image;
        if (image && !image->builtin) return 1;
    }
    return 0;
}

int psx_bios_activate(const PsxBiosBackend *backend) {
    // Refused before anything is written, so the backend active until now stays in place.
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    // A copy, so the word sum set below never reaches the backend's own record.
    psx_bios_image = *backend->image;
    // An image the registry gives no CRC: its word sum is the loaded ROM's
    // (bios_info computes the CRC when asked).
    if (!psx_bios_image.crc32 && memory_bios_loaded()) psx_bios_image.word_sum = memory_get_bios_checksum();
    // Only the pointer is taken: the table stays the backend's, and the count must change along
    // with it.
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_hle_configure(0, 0);
    return 1;
}
