/* The texture on the cube's faces: 64x64 15-bit texels generated at start-up
   (a bevelled checker plate with a ringed "PS" emblem) and sent to VRAM. */
#pragma once
#include <stdint.h>

#define CUBE_TEXTURE_SIZE 64
/* Texture page of the texture: at VRAM x 768, y 0, 15-bit texels. */
#define CUBE_TEXTURE_PAGE (12u | (2u << 7))

void cube_texture_init(void);
