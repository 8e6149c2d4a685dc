/*
 * Reads a picture file and hands its pixels to the OpenGL renderer as the bezel; when the file
 * cannot be read, the renderer is not called and the result is false.
 */
#include "frontend/present/bezel_artwork.h"

#include <cstdio>

#include "frontend/present/rgba_image_file.h"
#include "gpu/opengl/gl_renderer.h"

std::string g_bezel_path;

bool bezel_artwork_load(const std::string &path) {
    RgbaImage img;
    if (!rgba_image_read(path, img)) {
        std::printf("psxtovrel: bezel artwork not loaded: %s\n", path.c_str());
        return false;
    }
    gl_renderer_set_bezel(reinterpret_cast<const uint32_t *>(img.px.get()), img.w, img.h);
    std::printf("psxtovrel: bezel artwork %dx%d from %s\n", img.w, img.h, path.c_str());
    return true;
}
