// The self-check's per-frame digests, their comparison by named parts and the
// register dump of a difference.
#include <cstdio>
#include <cstring>

#include "runtime/cpu_state.h"
#include "runtime/machine/psx_machine.h"
#include "state/selfcheck/selfcheck_internal.h"

namespace {

// Compared parts in order; the combined core digest and the last SIO section are not.
constexpr const char *kPartNames[kSelfcheckParts] = {"cpu", "clk",  "tim", "ram",  "dirty", "av",   "aux",
                                                     "cd",  "spad", "dma", "sioR", "sioP",  "sioM", "sioT"};
// Bit positions in the order of kPartNames, starting after the five core parts; kSio is 10, the
// first of four SIO bits.
enum : uint32_t { kAv = 5, kAux, kCd, kSpad, kDma, kSio };

// Lays the digests out in the order of kPartNames, so that index i gives both a part's name and
// its bit; the two lists must change together.
void part_values(const SelfcheckEntry &e, uint32_t out[kSelfcheckParts]) {
    const uint32_t v[kSelfcheckParts] = {e.core.cpu, e.core.clock, e.core.timers, e.core.ram, e.core.dirty_map,
                                         e.av,       e.aux,        e.cd,          e.spad,     e.dma,
                                         e.sio[0],   e.sio[1],     e.sio[2],      e.sio[3]};
    std::memcpy(out, v, sizeof v);
}

// An unknown digest is stored as 0 and yields its bit, which makes selfcheck_diff report the part
// even when both stored values are 0.
uint32_t known(NetplayDigest d, uint32_t *value, uint32_t bit) {
    *value = d.known ? d.value : 0;
    return d.known ? 0 : 1u << bit;
}

}  // namespace

CPUState *selfcheck_cpu() { return psx_machine_cpu() ? psx_machine_cpu() : s_sc.cpu; }

void selfcheck_core_parts(const CPUState *cpu, NetplayCoreDigestParts *out) {
    CPUState copy = *cpu;
    copy.pc = 0;
    netplay_core_digest_parts(&copy, out);
}

void selfcheck_take_sample(SelfcheckSample *out, const SelfcheckPad pads[kSelfcheckSeats]) {
    SelfcheckEntry &e = out->e;
    std::memcpy(e.pads, pads, sizeof e.pads);
    selfcheck_core_parts(selfcheck_cpu(), &e.core);
    uint32_t unknown = 0;
    unknown |= known(netplay_av_digest(), &e.av, kAv);
    unknown |= known(netplay_aux_digest(), &e.aux, kAux);
    unknown |= known(netplay_cdrom_digest(), &e.cd, kCd);
    e.spad = netplay_spad_digest();
    unknown |= known(netplay_dma_digest(), &e.dma, kDma);
    // The four SIO parts are known or unknown together: 0xF << 10 sets bits 10 to 13.
    if (!netplay_sio_digest_parts(e.sio)) unknown |= 0xFu << kSio;
    out->unknown = unknown;
}

uint32_t selfcheck_diff(const SelfcheckSample &a, const SelfcheckSample &b, char *names, size_t names_size) {
    uint32_t va[kSelfcheckParts], vb[kSelfcheckParts];
    part_values(a.e, va);
    part_values(b.e, vb);
    uint32_t bits = 0;
    size_t used = 0;
    // Terminated up front, so the caller gets an empty string when nothing differs.
    if (names && names_size) names[0] = '\0';
    for (uint32_t i = 0; i < kSelfcheckParts; i++) {
        const uint32_t bit = 1u << i;
        if (va[i] == vb[i] && !((a.unknown | b.unknown) & bit)) continue;
        bits |= bit;
        if (!names) continue;
        const size_t len = std::strlen(kPartNames[i]) + (used ? 1 : 0);
        // A name that does not fit is left out, but its bit is still returned. All 14 names with
        // their commas take 60 characters, so a 128-byte buffer holds them.
        if (used + len >= names_size) continue;  // the joined names stay within the buffer
        std::snprintf(names + used, names_size - used, "%s%s", used ? "," : "", kPartNames[i]);
        used += len;
    }
    return bits;
}

void selfcheck_dump_gpr_diff(const char *label, const uint32_t ref[32], const uint32_t act[32]) {
    char list[512] = "";
    size_t used = 0;
    int n = 0;
    for (int r = 0; r < 32; r++) {
        if (ref[r] == act[r]) continue;
        // Differences past the twelfth are only counted. An entry takes at most 22 characters, so
        // twelve need 264 of the 512 bytes.
        if (++n > 12) continue;
        used += std::snprintf(list + used, sizeof list - used, "%sr%d=%08x/%08x", used ? " " : "", r, ref[r], act[r]);
    }
    std::fprintf(stderr, "psxtovrel: selfcheck %s gpr_diff n=%d %s%s\n", label, n, n ? list : "(none)",
                 n > 12 ? " ..." : "");
}
