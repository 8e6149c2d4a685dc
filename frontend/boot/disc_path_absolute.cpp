/*
 * Builds a DiscPath by passing the path through psx_absolute_or_given once.
 */
#include "frontend/boot/disc_path_absolute.h"

#include "platform/psx_path_absolute.h"

DiscPath::DiscPath(const std::filesystem::path &given) : path_(psx_absolute_or_given(given)) {}
