#pragma once
// Reads a whole picture file (PNG and the other formats stb_image knows) and
// decodes it to 8-bit RGBA.
#include <cstdint>
#include <filesystem>
#include <memory>

struct RgbaImage {
    int w = 0, h = 0;
    std::unique_ptr<unsigned char, void (*)(void *)> px{nullptr, [](void *) {}};
};

// False for a missing, empty or unreadable file, or one that does not decode.
bool rgba_image_read(const std::filesystem::path &path, RgbaImage &out);
