#pragma once
// The lazy manifest index: from the manifests alone, which shard that is not
// loaded yet could run a given guest address. Rebuilt whole by every scan.
// Emulation thread only.
#include <cstdint>

// Empties the index (rows, chains, bundles, page lists, overflow).
void overlay_lazy_index_clear();
// Parses every cache row's manifest and indexes its entries; sets the rows'
// manifest and registered counts and the exact-entry bits of the entries.
void overlay_lazy_index_build();
// Whether the lazy row's bytes match RAM now (CRC and code shape), with its
// check state and generation remembered so an unchanged page costs one sum.
bool lazy_man_matches(int row);
// Whether every lazy row of a cache row's bundle matches RAM.
bool overlay_lazy_bundle_matches(int cache_row);
