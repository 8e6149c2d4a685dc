#pragma once
// The loader's platform calls on Linux: shard names, directory scans, and
// loading shared objects only after their folders and file are checked.
//
// Shards run their ELF constructors when loaded, so nothing is loaded unless
// the cache root, the shard's folder and the file belong to this user and
// are writable by nobody else, and the file is a regular file opened without
// following links. Its ELF layout is checked against the file's size before
// the dynamic loader maps it (header tables, loadable segments, sections and
// the dynamic section), so a truncated or damaged shard is refused instead of
// faulting inside the loader. The checked descriptor itself is loaded
// (through /proc/self/fd), so the file checked is the file mapped.
#include <cstdint>
#include <string>
#include <vector>

// Shard file names: "XXXXXXXX_XXXXXXXX.so" (20 characters) or
// "XXXXXXXX_XXXXXXXX_XXXXXXXX.so" (29), hex in either case, ".so" lower case.
// 1 with the region (first group) and checksum (second group), else 0.
int psx_overlay_cache_name_parse(const char *name, uint32_t *region, uint32_t *checksum);

// One directory entry a scan found.
struct OverlayDirEntry {
    std::string name;
    uint64_t write_time;  // last modification, nanoseconds since the epoch
};

// The regular entries of `dir` whose names match "*_*.so", in the order the
// file system returns them. Empty when the folder cannot be read.
std::vector<OverlayDirEntry> psx_overlay_posix_scan_cache_dir(const std::string &dir);

// Sub-folders of `dir` named "cg*" other than `own_tag` that hold at least one
// "*_*.so" file.
std::vector<std::string> psx_overlay_posix_find_other_cache_tag(const std::string &dir, const std::string &own_tag);

// A loaded shard: the dlopen handle and the names of the functions and data
// its dynamic symbol table defines, in table order.
struct OverlayLibrary {
    void *handle = nullptr;
    std::vector<std::string> exports;
    bool has_symbol_table = false;
};

// Refuses (nullptr, `why` set) unless `root` and the shard's folder are
// folders owned by this user without group or world write access, and the
// file is such a regular file without a soname whose ELF layout lies inside
// it. Then loads it. `why` starts with the shard's path (and names the folder
// at fault when its folder or the root refuses it), so callers print it as
// it stands. The caller
// owns the result (psx_overlay_posix_library_close). Any thread.
OverlayLibrary *psx_overlay_posix_library_open(const std::string &path, const std::string &root, std::string &why);
// The same for a file already opened (without following links) as `fd`,
// whose canonical path is `path`; the descriptor stays the caller's.
OverlayLibrary *psx_overlay_posix_library_open_fd(int fd, const std::string &path, const std::string &root,
                                                  std::string &why);
void *psx_overlay_posix_library_symbol(const OverlayLibrary *lib, const char *name);
void psx_overlay_posix_library_close(OverlayLibrary *lib);

// Whether `path` is a folder owned by this user that nobody else may write.
bool psx_overlay_posix_dir_trusted(const std::string &path, std::string &why);
