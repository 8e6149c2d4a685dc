// Savestate folders: made one component at a time, with either separator.
#include <sys/stat.h>

#include "state/savestate/savestate_internal.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string savestate_trim_separators(std::string path) {
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    return path;
}

void savestate_make_dirs(const std::string &path) {
    const std::string p = savestate_trim_separators(path);
    std::string built;
    for (size_t i = 0; i < p.size(); i++) {
        if (is_separator(p[i]) && i > 0) {
            // A drive prefix such as "C:" is not a folder of its own.
            const bool drive = i == 2 && p[1] == ':';
            if (!drive) ::mkdir(built.c_str(), 0777);
        }
        built += is_separator(p[i]) ? '/' : p[i];
    }
    if (!built.empty()) ::mkdir(built.c_str(), 0777);
}
