/*
 * Builds the whole PNG in memory before any output is touched, so an encoding failure, seen as an
 * empty string, leaves the stream or the target path alone.
 */
#include "frontend/present/png_writer.h"

#include <new>

#include "gpu/processor/gpu_png.h"
#include "platform/psx_atomic_file.h"

namespace {

constexpr int STORED = 0;  // zlib level 0: stored blocks, quick to make

}  // namespace

std::string png_encode_rgb(const uint8_t *rgb, int width, int height) {
    std::string png;
    try {
        // Rows are packed, hence the stride of width * 3 bytes. Partial output is cleared because
        // callers test for an empty string.
        if (!gpu_png_encode_rgb(rgb, width, height, width * 3, STORED, &png)) png.clear();
    } catch (const std::bad_alloc &) {
        png.clear();
    }
    return png;
}

int png_write_rgb(FILE *file, const uint8_t *rgb, int width, int height) {
    if (!file) return 0;
    const std::string png = png_encode_rgb(rgb, width, height);
    if (png.empty()) return 0;
    if (std::fwrite(png.data(), 1, png.size(), file) != png.size()) return 0;
    // Buffered bytes can still fail to reach the file, so success needs the flush too; the stream
    // stays open.
    return std::fflush(file) == 0 ? 1 : 0;
}

int png_save_rgb(const std::filesystem::path &path, const uint8_t *rgb, int width, int height, std::string *error) {
    const std::string png = png_encode_rgb(rgb, width, height);
    if (png.empty()) {
        if (error) *error = width < 1 || height < 1 || !rgb ? "no picture to write" : "out of memory";
        return 0;
    }
    return psx_write_file_atomic(path, png, error) ? 1 : 0;
}
