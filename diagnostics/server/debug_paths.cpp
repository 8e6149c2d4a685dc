/*
 * Turns a name given by a client into a path and writes bytes there. The name is checked first,
 * then the screenshots folder if it is needed, then the target itself, and only then is the file
 * written. A refusal at any step ends the work and leaves its reason in why.
 */
#include "diagnostics/server/debug_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/psx_atomic_file.h"

namespace {

bool refuse(std::string *why, const char *reason) {
    if (why) *why = reason;
    return false;
}

bool is_symlink(const std::string &path) {
    struct stat st;
    // lstat looks at the link itself, not at what it points to. A path that does not exist counts
    // as no link, so new files are allowed.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool valid_name(const char *name, std::string *why) {
    if (!name || !*name) return refuse(why, "empty file name");
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return refuse(why, "a file name only, no folders");
    if (!std::strcmp(name, ".") || !std::strcmp(name, "..")) return refuse(why, "not a file name");
    return true;
}

}  // namespace

bool debug_output_folder(const char *name, std::string *why) {
    if (!valid_name(name, why)) return false;
    struct stat st;
    if (lstat(name, &st) != 0) {
        if (errno != ENOENT || mkdir(name, 0755) != 0) return refuse(why, "cannot make the folder");
    } else if (!S_ISDIR(st.st_mode)) {
        // Because lstat does not follow links, a link to a folder fails this test too.
        return refuse(why, "not a folder (or a symbolic link)");
    }
    return true;
}

bool debug_output_path_in(const char *folder, const char *name, std::string *path, std::string *why) {
    if (!valid_name(name, why)) return false;
    std::string out = folder && *folder ? std::string(folder) + "/" + name : std::string(name);
    if (is_symlink(out)) return refuse(why, "the target is a symbolic link");
    if (path) *path = out;
    return true;
}

bool debug_output_path(const char *name, DebugOutputFolder folder, std::string *path, std::string *why) {
    if (folder == DebugOutputFolder::Working) return debug_output_path_in(nullptr, name, path, why);
    if (!valid_name(name, why)) return false;
    // This replaces the reason that debug_output_folder has just stored in why.
    if (!debug_output_folder("screenshots", why)) return refuse(why, "cannot make the screenshots folder");
    return debug_output_path_in("screenshots", name, path, why);
}

bool debug_write_output(const char *name, DebugOutputFolder folder, std::string_view bytes, std::string *path,
                        std::string *why) {
    std::string target;
    if (!debug_output_path(name, folder, &target, why)) return false;
    if (!psx_write_file_atomic(target, bytes, why)) return false;
    // Set only after the write succeeded; on failure the caller's string keeps its old value.
    if (path) *path = target;
    return true;
}
