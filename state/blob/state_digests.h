#pragma once
// 32-bit digests of parts of the machine (standard CRC-32, little-endian
// fields), compared across machines by rollback netplay and across replays by
// the determinism self-check. Guest thread only: the scratch buffers are shared.
//
// A digest that serialises a device snapshot into a scratch buffer is unknown
// when that buffer could not grow; an unknown digest never matches anything,
// not even another unknown one.
#include <cstddef>
#include <cstdint>

struct CPUState;

struct NetplayDigest {
    uint32_t value = 0;
    bool known = false;
};
// Both known and equal.
bool netplay_digest_match(NetplayDigest a, NetplayDigest b);

struct NetplayCoreDigestParts {
    uint32_t cpu, clock, timers, ram, dirty_map, core;
    bool operator==(const NetplayCoreDigestParts &) const = default;
};

void netplay_core_digest_parts(const CPUState *cpu, NetplayCoreDigestParts *out);
uint32_t netplay_core_digest(const CPUState *cpu);  // 0 for a null CPU
NetplayDigest netplay_av_digest();
NetplayDigest netplay_cdrom_digest();
NetplayDigest netplay_spu_digest();
NetplayDigest netplay_mdec_digest();
NetplayDigest netplay_aux_digest();
uint32_t netplay_spad_digest();
NetplayDigest netplay_dma_digest();
NetplayDigest netplay_sio_digest();
// Five per-section CRCs of the SIO snapshot; false (all zero) when there is
// no usable snapshot or its section ends do not fit it.
bool netplay_sio_digest_parts(uint32_t out[5]);
NetplayDigest netplay_baseline_ext_digest();
NetplayDigest netplay_master_digest(const CPUState *cpu);

// The largest snapshot a scratch buffer may hold (default: unlimited); a
// larger one counts as a failed growth, so that path can be exercised.
void netplay_digest_set_buffer_limit(size_t bytes);
