// Disc image fingerprints remembered across starts. Hashing a CD-sized image
// takes seconds (a CHD decodes every sector), so what sha256_file makes of an
// image is kept in <cache folder>/"fingerprints.txt", one line per hashed file:
//   <kind> <device> <inode> <size> <modified ns> <changed ns> <sha256>
// The kind is "chd" for a CHD's decoded sectors and "file" for the bytes of
// any other file (a link of one file under both names hashes both ways). Any
// change of the file (its size, contents, a rename over it, a touch) changes
// its identity or times, and it is hashed anew. Lines that do not read back
// are dropped, so a damaged cache costs one hash and is then written afresh.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "disc/identity/disc_path.h"
#include "disc/image/cue_sheet.h"
#include "mods/runtime/mod_runtime_state.h"
#include "platform/psx_atomic_file.h"
#include "platform/psx_file_read.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

constexpr const char *kCacheName = "fingerprints.txt";
constexpr size_t kMaxEntries = 64;  // the oldest go first
constexpr uintmax_t kMaxCacheBytes = 1u << 20;

struct FileIdentity {
    std::string kind;
    unsigned long long device = 0, inode = 0, size = 0, modified_ns = 0, changed_ns = 0;

    bool same_file(const FileIdentity &o) const { return kind == o.kind && device == o.device && inode == o.inode; }
    bool operator==(const FileIdentity &o) const {
        return same_file(o) && size == o.size && modified_ns == o.modified_ns && changed_ns == o.changed_ns;
    }
};

struct CacheEntry {
    FileIdentity id;
    std::string sha256;
};

unsigned long long nanoseconds(const struct timespec &t) {
    return (unsigned long long)t.tv_sec * 1000000000ull + (unsigned long long)t.tv_nsec;
}

bool identify(const fs::path &data, FileIdentity &id) {
    struct stat st {};
    if (::stat(data.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    id.kind = path_has_extension_ci(data, ".chd") ? "chd" : "file";
    id.device = (unsigned long long)st.st_dev;
    id.inode = (unsigned long long)st.st_ino;
    id.size = (unsigned long long)st.st_size;
    id.modified_ns = nanoseconds(st.st_mtim);
    id.changed_ns = nanoseconds(st.st_ctim);
    return true;
}

bool valid_sha256(const std::string &hex) {
    return hex.size() == 64 &&
           std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<CacheEntry> read_cache(const fs::path &file) {
    std::vector<CacheEntry> entries;
    std::string text;
    if (!psx_file_read_whole(file, kMaxCacheBytes, text)) return entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        CacheEntry e;
        std::string rest;
        if (!(in >> e.id.kind >> e.id.device >> e.id.inode >> e.id.size >> e.id.modified_ns >> e.id.changed_ns >>
              e.sha256) ||
            (in >> rest) || (e.id.kind != "chd" && e.id.kind != "file") || !valid_sha256(e.sha256))
            continue;
        entries.push_back(std::move(e));
    }
    return entries;
}

// Best effort: a cache that cannot be written only means hashing again next time.
void write_cache(const fs::path &folder, std::vector<CacheEntry> entries, const CacheEntry &added) {
    entries.erase(
        std::remove_if(entries.begin(), entries.end(), [&](const CacheEntry &e) { return e.id.same_file(added.id); }),
        entries.end());
    entries.push_back(added);
    if (entries.size() > kMaxEntries) entries.erase(entries.begin(), entries.end() - kMaxEntries);
    std::string text;
    for (const CacheEntry &e : entries) {
        char line[256];
        snprintf(line, sizeof line, "%s %llu %llu %llu %llu %llu %s\n", e.id.kind.c_str(), e.id.device, e.id.inode,
                 e.id.size, e.id.modified_ns, e.id.changed_ns, e.sha256.c_str());
        text += line;
    }
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!ec) psx_write_file_atomic(folder / kCacheName, text);
}

}  // namespace

bool cached_image_sha256(const fs::path &cache_folder, const fs::path &image, std::string &hex, std::string &error) {
    hex.clear();
    if (image.empty()) return true;
    FileIdentity before;
    const bool known = !cache_folder.empty() && identify(resolve_disc_path(image).data_path, before);
    std::vector<CacheEntry> entries;
    if (known) {
        entries = read_cache(cache_folder / kCacheName);
        for (const CacheEntry &e : entries)
            if (e.id == before) {
                hex = e.sha256;
                return true;
            }
    }
    if (!sha256_file(image, hex, error)) return false;
    // A file that changed while it was read is not remembered.
    FileIdentity after;
    if (known && identify(resolve_disc_path(image).data_path, after) && after == before)
        write_cache(cache_folder, std::move(entries), CacheEntry{before, hex});
    return true;
}

}  // namespace PSXTovrelV4
