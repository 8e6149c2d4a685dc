/* The texture on the cube's faces: 64x64 15-bit texels read from the disc
   (a bevelled checker plate with a ringed "PS" emblem) and sent to VRAM. */
#pragma once
#include <stdint.h>

#include "assets/asset_format.h"

#define CUBE_TEXTURE_SIZE DEMO_CUBE_TEXTURE_SIZE
/* Texture page of the texture: at VRAM x 768, y 0, 15-bit texels. */
#define CUBE_TEXTURE_PAGE (12u | (2u << 7))

/* Uploads the texture file's texels (word-aligned). */
void cube_texture_init(const uint16_t *texels);
