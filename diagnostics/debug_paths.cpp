/*
 * Turns a bare file name into an output path in the working directory or its screenshots folder,
 * and writes files there. debug_write_output runs the path checks first and replaces the file only
 * when they pass.
 */
#include "diagnostics/debug_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/psx_atomic_file.h"

namespace {

// Returns false so that a check can set the reason and leave in one statement; why may be null.
bool refuse(std::string *why, const char *reason) {
    if (why) *why = reason;
    return false;
}

// lstat examines the link itself. A path that does not exist counts as no link, so new files are
// accepted.
bool is_symlink(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

bool debug_output_path(const char *name, DebugOutputFolder folder, std::string *path, std::string *why) {
    if (!name || !*name) return refuse(why, "empty file name");
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return refuse(why, "a file name only, no folders");
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return refuse(why, "not a file name");
    std::string out = name;
    if (folder == DebugOutputFolder::Screenshots) {
        struct stat st;
        if (lstat("screenshots", &st) != 0) {
            if (errno != ENOENT || mkdir("screenshots", 0755) != 0) return refuse(why, "cannot make the screenshots folder");
        } else if (!S_ISDIR(st.st_mode)) {
            // Because lstat does not follow links, a screenshots link that points to a folder is
            // refused here too.
            return refuse(why, "screenshots is not a folder");
        }
        out = "screenshots/" + out;
    }
    if (is_symlink(out)) return refuse(why, "the target is a symbolic link");
    if (path) *path = out;
    return true;
}

bool debug_write_output(const char *name, DebugOutputFolder folder, std::string_view bytes, std::string *path,
                        std::string *why) {
    std::string target;
    if (!debug_output_path(name, folder, &target, why)) return false;
    if (!psx_write_file_atomic(target, bytes, why)) return false;
    if (path) *path = target;
    return true;
}
