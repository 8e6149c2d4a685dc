#pragma once
// Canonical paths for the shard cache: published shards must lie under the
// cache root, and a shard is known by one spelling of its path however it
// was reached. Comparisons are byte for byte.
#include <cstddef>
#include <string>

// The absolute path without links, "." or ".." (the target must exist).
// 1 when it fits `out` with its terminator, else 0.
int overlay_path_canonicalize(const char *path, char *out, size_t size);
// The same for an open descriptor: the path of the file actually opened.
int overlay_path_canonicalize_handle(int fd, char *out, size_t size);
// The shard's folder in canonical form joined with its file name (the file
// itself may be a link: loading refuses links). The path as given when the
// folder does not resolve.
std::string overlay_path_canonical_shard(const std::string &path);

// The loader's cache root in canonical form, computed once for every thread
// (an attempt while the root does not exist yet is retried later). False
// until it could be computed.
bool overlay_path_canonical_root(const std::string &root, std::string &out);
// Forgets the computed root (loader start-up and reset only).
void overlay_path_forget_canonical_root();
// Whether canonical `path` lies inside canonical `root`: the root (without
// trailing separators) is a prefix followed by a separator. An empty root
// accepts only absolute paths.
bool overlay_path_under_root(const std::string &path, const std::string &root);
