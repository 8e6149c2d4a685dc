/*
 * Takes a shard from a path to registration in two calls, with a PreparedShard carrying the loaded
 * library and its canonical path between them. A prepared record goes to either commit or discard,
 * once, since both delete it. Prepare and commit share the checks in canonical_root and
 * acceptable, because the path may resolve differently by the time commit runs.
 */
#include "overlay/loader/overlay_publish.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include "netplay/session/psx_netplay.h"
#include "overlay/loader/overlay_lazy_load.h"
#include "overlay/loader/overlay_loader.h"
#include "overlay/loader/overlay_loader_state.h"
#include "overlay/loader/overlay_path_canon.h"
#include "overlay/loader/overlay_posix.h"

namespace {

bool canonical_root(std::string &root) {
    if (overlay_path_canonical_root(g_ovl.root, root)) return true;
    ovl_msg(true, "publication rejected: cache root %s does not canonicalize", g_ovl.root.c_str());
    return false;
}

// The canonical path lies under the canonical root and names a shard.
bool acceptable(const std::string &canon, const std::string &root) {
    if (!overlay_path_under_root(canon, root)) {
        ovl_msg(true, "publication rejected: %s lies outside the cache root %s", canon.c_str(), root.c_str());
        return false;
    }
    // A path that passed the root test contains a separator, so `slash` is a real position.
    const size_t slash = canon.find_last_of('/');
    if (!psx_overlay_cache_name_parse(canon.c_str() + slash + 1, nullptr, nullptr)) {
        ovl_msg(true, "publication rejected: %s is not a shard name", canon.c_str());
        return false;
    }
    return true;
}

}  // namespace

PreparedShard *overlay_loader_prepare_published(const char *path) {
    if (!overlay_loader_active() || !path || !*path) return nullptr;
    std::string root;
    if (!canonical_root(root)) return nullptr;
    char canon[PATH_MAX];
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !acceptable(canon, root)) return nullptr;
    // This opens `path` as given, not `canon`, so a link as last component is refused even if its
    // target was acceptable.
    const int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The file actually opened is the one checked.
    char opened[PATH_MAX];
    PreparedShard *prepared = nullptr;
    if (overlay_path_canonicalize_handle(fd, opened, sizeof opened) && acceptable(opened, root)) {
        std::string why;
        OverlayLibrary *lib = psx_overlay_posix_library_open_fd(fd, opened, g_ovl.root, why);
        if (lib) {
            prepared = new PreparedShard{lib, opened};
        } else {
            ovl_msg(true, "publication rejected: %s", why.c_str());
        }
    }
    close(fd);
    return prepared;
}

int overlay_loader_commit_published(PreparedShard *prepared) {
    if (!prepared) return 0;
    OverlayLibrary *lib = prepared->lib;
    // Copied because the record is deleted before the checks, which leaves only `lib` to release
    // on refusal.
    const std::string path = prepared->path;
    delete prepared;
    std::string root;
    char canon[PATH_MAX];
    // Evaluation stops at the first refusal, so `root` and `canon` are filled before acceptable
    // and ovl_path_loaded use them.
    if (overlay_loader_load_frozen() || psx_netplay_is_resimulating() || !overlay_loader_active() || path.empty() ||
        !canonical_root(root) || !overlay_path_canonicalize(path.c_str(), canon, sizeof canon) ||
        !acceptable(canon, root) || ovl_path_loaded(canon)) {
        psx_overlay_posix_library_close(lib);
        return 0;
    }
    // `lib` is handed over here and not closed by this function afterwards, whatever the result.
    return load_one_dll(canon, lib);
}

void overlay_loader_discard_prepared(PreparedShard *prepared) {
    if (!prepared) return;
    psx_overlay_posix_library_close(prepared->lib);
    delete prepared;
}
