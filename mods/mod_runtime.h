#pragma once
// Mod runtime: the services the disc layer calls.
#include <cstdint>

// Overwrites in place the bytes of one sector that the active disc mod plan
// covers. kind 0: 2048 bytes of user data; kind 1: a full 2352-byte raw sector.
// Does nothing without an active plan, with a null buffer or a length of 0.
int mod_runtime_patch_disc_sector(uint32_t lba, int kind, uint8_t *data, int length);
