/*
 * Resolves paths through the file system so that different spellings of one location compare
 * equal. The canonical root is resolved once and shared by later calls until it is forgotten. The
 * under-root test only compares text, so it means something only for paths already in canonical
 * form.
 */
#include "overlay/loader/overlay_path_canon.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::mutex s_root_lock;
std::atomic<bool> s_root_known{false};
std::string s_root;  // written once under the lock, before s_root_known

// Text that does not fit with its terminator is refused, never truncated.
int copy_out(const char *text, size_t len, char *out, size_t size) {
    if (!out || size < 2 || len == 0 || len + 1 > size) return 0;
    std::memcpy(out, text, len);
    out[len] = '\0';
    return 1;
}

}  // namespace

int overlay_path_canonicalize(const char *path, char *out, size_t size) {
    if (!path || !*path || !out || size < 2) return 0;
    char *real = realpath(path, nullptr);
    if (!real) return 0;
    int ok = copy_out(real, std::strlen(real), out, size);
    std::free(real);
    return ok;
}

int overlay_path_canonicalize_handle(int fd, char *out, size_t size) {
    if (fd < 0 || !out || size < 2) return 0;
    char link[64], target[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target);
    // readlink neither terminates nor reports truncation, so a completely filled buffer counts as
    // a failure.
    if (n <= 0 || n > 1023) return 0;
    return copy_out(target, size_t(n), out, size);
}

// Resolves only the folder, so the shard need not exist and a link in its last component is not
// followed. An unresolvable folder returns the path unchanged.
std::string overlay_path_canonical_shard(const std::string &path) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char canon[PATH_MAX];
    if (!overlay_path_canonicalize(dir.c_str(), canon, sizeof canon)) return path;
    std::string base = canon;
    return base == "/" ? "/" + name : base + "/" + name;
}

// After the first success `root` is ignored and the stored value returned. A failure is not
// remembered, so the next call tries again.
bool overlay_path_canonical_root(const std::string &root, std::string &out) {
    if (!s_root_known.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(s_root_lock);
        if (!s_root_known.load(std::memory_order_relaxed)) {
            char canon[PATH_MAX];
            if (!overlay_path_canonicalize(root.c_str(), canon, sizeof canon)) return false;
            s_root = canon;
            s_root_known.store(true, std::memory_order_release);
        }
    }
    out = s_root;
    return true;
}

void overlay_path_forget_canonical_root() {
    std::lock_guard<std::mutex> lock(s_root_lock);
    s_root.clear();
    s_root_known.store(false, std::memory_order_release);
}

bool overlay_path_under_root(const std::string &path, const std::string &root) {
    size_t n = root.size();
    while (n > 0 && root[n - 1] == '/') --n;
    if (n == 0) return !path.empty() && path[0] == '/';
    // Requiring a slash after the prefix keeps "/a/bc/x" out of root "/a/b"; the size test
    // excludes the root itself.
    return path.size() > n + 1 && path.compare(0, n, root, 0, n) == 0 && path[n] == '/';
}
