#pragma once
// A path made absolute against the working folder; one the system cannot make
// absolute (no working folder, an empty path) is kept as given.
#include <filesystem>

std::filesystem::path psx_absolute_or_given(const std::filesystem::path &path);
