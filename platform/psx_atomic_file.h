#pragma once
// Whole-file writes that never leave a half-written file behind: the bytes go
// to a temporary file in the target's folder, are flushed to disk and then
// renamed over the target. A failed write keeps the old file as it was.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Returns true on success; on failure returns false and, when `error` is not
// null, stores a one-line reason (the system's error text). An existing file
// without any write permission is the user's own and is never replaced, even
// for a user (root) the permissions would not stop. A non-zero `mode` gives
// the new file those permission bits (else it keeps the replaced file's).
bool psx_write_file_atomic(const std::filesystem::path &path, std::string_view bytes, std::string *error = nullptr,
                           unsigned mode = 0);

// One line for a failed write of `path`: the writer's own reasons name the
// file already ("cannot write PATH: ..."); any other reason (a picture that
// could not be made, ...) gets "cannot write PATH: " in front.
std::string psx_write_failure(const std::filesystem::path &path, const std::string &reason);

// Whether `path` exists and no one may write it (no write permission bit).
bool psx_file_is_read_only(const std::filesystem::path &path);

// Moves finished files over their targets as one change: `moves` pairs a new
// file (in the targets' file system) with the path it replaces. When any move
// fails, the targets already replaced get their old files back (or are removed
// when they did not exist) and the new files are deleted. The old files are
// kept meanwhile as hard links in `scratch`, an existing folder beside them.
bool psx_replace_files_together(const std::vector<std::pair<std::filesystem::path, std::filesystem::path>> &moves,
                                const std::filesystem::path &scratch, std::string *error = nullptr);
