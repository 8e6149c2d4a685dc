#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go
// to a temporary file in the target's folder, are flushed to disk and then
// renamed over the target. A failed write keeps the old file as it was.
#include <filesystem>
#include <string>
#include <string_view>

// Returns true on success; on failure returns false and, when `error` is not
// null, stores a one-line reason (the system's error text).
bool psx_write_file_atomic(const std::filesystem::path &path, std::string_view bytes,
                           std::string *error = nullptr);
