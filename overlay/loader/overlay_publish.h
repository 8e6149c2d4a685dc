#pragma once
// Publication: a shard the compile process has just written joins the
// running game in two steps. Prepare (off the emulation thread) checks that
// the file lies under the cache root, has a shard name, and loads it; commit
// (on the emulation thread, one per frame) registers it.
#include <string>

struct OverlayLibrary;

struct PreparedShard {
    OverlayLibrary *lib = nullptr;
    std::string path;  // canonical
};

// Null when the loader is inactive, the path is empty, outside the cache root
// (links are resolved first) or not a shard name, or the shard does not load.
// Any thread.
PreparedShard *overlay_loader_prepare_published(const char *path);
// The load_one_dll result, or 0 (frozen, resimulating, inactive, outside the
// root, already loaded). Frees the record in every case.
int overlay_loader_commit_published(PreparedShard *prepared);
// Frees the module and the record; null is ignored.
void overlay_loader_discard_prepared(PreparedShard *prepared);
