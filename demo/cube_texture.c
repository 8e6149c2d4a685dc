/*
 * Uploads the cube's texels to VRAM at the spot CUBE_TEXTURE_PAGE selects.
 */
#include "cube_texture.h"

#include "gfx.h"

#define TEXTURE_X 768
#define TEXTURE_Y 0

void cube_texture_init(const uint16_t *texels) {
    gfx_upload(TEXTURE_X, TEXTURE_Y, CUBE_TEXTURE_SIZE, CUBE_TEXTURE_SIZE, (const uint32_t *)texels);
}
