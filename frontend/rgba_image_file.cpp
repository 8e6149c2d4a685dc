/*
 * Reads a picture file into memory and decodes it there to four-channel pixels, succeeding only
 * when both dimensions are positive.
 */
#include "frontend/rgba_image_file.h"

#include <stb/stb_image.h>

#include <fstream>
#include <iterator>
#include <vector>

bool rgba_image_read(const std::filesystem::path &path, RgbaImage &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || bytes.empty()) return false;
    int w = 0, h = 0, channels = 0;
    unsigned char *px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!px) return false;
    // stb_image allocated the pixels, so its own free function travels with them as the deleter.
    out.px = std::unique_ptr<unsigned char, void (*)(void *)>(px, stbi_image_free);
    out.w = w;
    out.h = h;
    return w > 0 && h > 0;
}
