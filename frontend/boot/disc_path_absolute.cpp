#include "frontend/boot/disc_path_absolute.h"

#include <system_error>

DiscPath::DiscPath(const std::filesystem::path &given) {
    std::error_code ec;
    std::filesystem::path absolute = given.empty() ? given : std::filesystem::absolute(given, ec);
    path_ = ec ? given : std::move(absolute);
}
