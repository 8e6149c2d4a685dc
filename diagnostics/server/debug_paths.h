#pragma once
// The one way a debug command writes a file. A client names only a single
// file name: no folder separator, not "." or "..", not empty. Pictures go to
// the "screenshots" folder of the working folder (made when missing), every
// other file to the working folder. A target or folder that is a symbolic
// link is refused; the bytes go through a temporary file renamed over the
// target, so a failed write leaves no partial file.
#include <string>
#include <string_view>

enum class DebugOutputFolder { Working, Screenshots };

// The path the name stands for; false with a one-line reason when refused.
bool debug_output_path(const char *name, DebugOutputFolder folder, std::string *path, std::string *why);
// A folder named by a client (one name, as above) in the working folder,
// made when missing; a symbolic link or a file of that name is refused.
bool debug_output_folder(const char *name, std::string *why);
// The path of a file name inside such a folder (null or "": the working folder).
bool debug_output_path_in(const char *folder, const char *name, std::string *path, std::string *why);
bool debug_write_output(const char *name, DebugOutputFolder folder, std::string_view bytes, std::string *path,
                        std::string *why);
