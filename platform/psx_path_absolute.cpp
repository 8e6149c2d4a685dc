/*
 * Uses the error_code form of absolute, so a failed lookup returns the input instead of throwing.
 */
#include "platform/psx_path_absolute.h"

#include <system_error>

std::filesystem::path psx_absolute_or_given(const std::filesystem::path &path) {
    if (path.empty()) return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute;
}
