/*
 * Loads a picture in two steps, a size-limited read of the whole file and a decode from memory,
 * and hands the pixels over with the function that frees them.
 */
#include "frontend/present/rgba_image_file.h"

#include <stb/stb_image.h>

#include <string>

#include "platform/psx_file_read.h"

bool rgba_image_read(const std::filesystem::path &path, RgbaImage &out) {
    constexpr uintmax_t kMaxImageBytes = 64u << 20;  // far above any icon or bezel picture
    std::string bytes;
    if (!psx_file_read_whole(path, kMaxImageBytes, bytes) || bytes.empty()) return false;
    int w = 0, h = 0, channels = 0;
    // The final 4 asks for four channels whatever the file holds, so a row is 4 * w bytes.
    unsigned char *px = stbi_load_from_memory(reinterpret_cast<const unsigned char *>(bytes.data()), int(bytes.size()),
                                              &w, &h, &channels, 4);
    if (!px) return false;
    out.px = std::unique_ptr<unsigned char, void (*)(void *)>(px, stbi_image_free);
    out.w = w;
    out.h = h;
    return w > 0 && h > 0;
}
