// Field-of-view angle sites and the aspect cone: guest visibility tests
// against a view cone, repeated with the cone widened by the X margin. Objects
// the game kept or that lie in the widened cone are kept unless a guarded game
// work queue is nearly full; a small table remembers which objects were inside
// so that they leave only past a hysteresis band.
#include <cstring>

#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_aspect_cone_math.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_overlay_hooks.h"
#include "gpu/widescreen/ws_present_services.h"
#include "gpu/widescreen/ws_setup.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu_state.h"

namespace {

// Answers guest visibility tests at registered code addresses as if the view cone were wider, and
// widens angle immediates at a second set of addresses. The setters fill the site lists;
// psx_ws_aspect_cone_site then matches an instruction, reads the object and its position from the
// registers the site names and hands them to psx_ws_aspect_cone_result for the verdict. That
// verdict depends on the current X margin, on s_state, which remembers objects per site, and on
// the fill of up to three guest queues. Without a margin the guest's own values pass through
// unchanged.
enum Counter { CALLS, IDENTITIES, VANILLA, VISIBLE, GUARD, HYSTERESIS, OUTSIDE, QUEUE, COUNTER_KINDS };

// The cosine is in 1024ths. The register fields are guest register numbers, masked to 0..31 by the
// setter so that they can index ctx->r directly.
struct ConeSite {
    uint32_t addr, expected;
    int32_t cosine;
    uint8_t obj_reg, x_reg, z_reg, y_reg, queue_guard;
    uint64_t counters[COUNTER_KINDS];
};

// An obj of 0 marks an empty slot, so zeroing the table forgets everything. The explicit pad
// leaves no unnamed bytes in the memory that ws_aspect_cone_memory hands out.
struct ConeState {  // 16 bytes: one object seen at one site
    uint32_t site, obj, frame;
    uint8_t inside;
    uint8_t pad[3];
};
static_assert(sizeof(ConeState) == 16, "cone state entries are 16 bytes");

constexpr int kStateSlots = 512, kProbe = 8;
constexpr uint32_t kExpiryFrames = 120;

struct ConeConfig {
    ConeSite sites[WS_SITE_CAP];
    int count;
    uint32_t forward_addr;
    int32_t type_offset, hysteresis, reserve;
    uint32_t queue_count_addr[3];
    int32_t queue_capacity[3];
    uint32_t queue_mask[3];
};

ConeConfig s_cone;
ConeState s_state[kStateSlots];
uint64_t s_counters[COUNTER_KINDS];
uint32_t s_queue_high[3];
// Set while a margin applies, so that the first call without one clears s_state once rather than
// on every call.
bool s_wide_latched;

WsSiteTable s_angle;
uint64_t s_angle_calls, s_angle_identities;
uint32_t s_angle_max, s_angle_max_widened;

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline int32_t signed_low16(uint32_t v) { return int16_t(v & 0xFFFF); }

void count(ConeSite &site, Counter c) {
    site.counters[c]++;
    s_counters[c]++;
}

ConeSite *find_site(uint32_t pc) {
    // Dropping the top three bits makes the segment mirrors equal: 0x80012340 and 0xA0012340 both
    // become 0x00012340, the form the setter stores.
    const uint32_t p = pc & 0x1FFFFFFF;
    for (int i = 0; i < s_cone.count; i++)
        if (s_cone.sites[i].addr == p) return &s_cone.sites[i];
    return nullptr;
}

// Finds or creates the record of an object at a site by probing kProbe slots from a hashed home
// slot, wrapping at the table's end. A new record starts as not inside. Object 0 never matches, so
// it gets a fresh record on each call and has no memory.
ConeState &state_for(uint32_t site, uint32_t obj, uint32_t now) {
    const uint32_t home = ((obj >> 2) * 0x9E3779B1u ^ (site >> 2) * 0x85EBCA77u) % kStateSlots;
    ConeState *free_slot = nullptr, *oldest = nullptr;
    for (int k = 0; k < kProbe; k++) {
        ConeState &e = s_state[(home + k) % kStateSlots];
        if (e.obj != 0 && e.obj == obj && e.site == site) {
            e.frame = now;
            return e;
        }
        // A free slot is only noted, not taken at once: the matching record may sit later in the
        // probe range, and stopping here would create a duplicate.
        if (!free_slot && (e.obj == 0 || now - e.frame > kExpiryFrames)) free_slot = &e;
        // Ages are compared as unsigned differences from now, which stays right when the frame
        // counter wraps.
        if (!oldest || now - e.frame > now - oldest->frame) oldest = &e;
    }
    ConeState &e = free_slot ? *free_slot : *oldest;
    e = ConeState{site, obj, now, 0, {}};
    return e;
}

// A guarded keep goes through the queue check: refused when the object's work
// queue has no more than the reserve left.
bool queue_refuses(uint32_t obj) {
    if (obj == 0) return true;
    const uint32_t type = psx_read_byte(obj + uint32_t(s_cone.type_offset));
    // The masks have one bit per type for 32 types; a larger type belongs to no queue, and
    // shifting by it would be undefined.
    if (type >= 32) return false;
    for (int q = 0; q < 3; q++) {
        if (!(s_cone.queue_mask[q] & (1u << type))) continue;
        const int32_t cap = s_cone.queue_capacity[q];
        if (cap == 0 || s_cone.queue_count_addr[q] == 0) return false;
        const int32_t n = int32_t(psx_read_half(s_cone.queue_count_addr[q]) & 0xFFFF);
        // With a capacity of 64 and a reserve of 8, objects are refused from a count of 56 on.
        // Only the first queue whose mask holds the type is consulted.
        return cap <= s_cone.reserve || cap - s_cone.reserve <= n;
    }
    return false;
}

// Returns the guest compare result for "keep", 0, and marks the object inside so that the
// hysteresis band applies to it on later calls.
uint32_t keep(ConeSite &site, ConeState &st, Counter kind) {
    count(site, kind);
    st.inside = 1;
    return 0;
}

uint32_t reject(ConeSite &site, ConeState &st, Counter kind) {
    count(site, kind);
    st.inside = 0;
    return 1;
}

// Sites, counters, high-water marks, latch and remembered objects.
void clear_cone() {
    memset(&s_cone, 0, sizeof s_cone);
    memset(s_state, 0, sizeof s_state);
    memset(s_counters, 0, sizeof s_counters);
    memset(s_queue_high, 0, sizeof s_queue_high);
    s_wide_latched = false;
}

}  // namespace

// Hands out the live storage, not a copy: writing through these pointers changes later verdicts.
void ws_aspect_cone_memory(void **objects, size_t *object_bytes, void **latched, size_t *latched_bytes) {
    *objects = s_state;
    *object_bytes = sizeof s_state;
    *latched = &s_wide_latched;
    *latched_bytes = sizeof s_wide_latched;
}

void ws_aspect_cone_reset() {
    clear_cone();
    s_angle = WsSiteTable{};
    s_angle_calls = s_angle_identities = 0;
    s_angle_max = s_angle_max_widened = 0;
}

void gpu_ws_set_angle_sites(const uint32_t *addrs, const uint32_t *expected, int count) {
    ws_site_fill(s_angle, addrs, expected, nullptr, count);
    s_angle_calls = s_angle_identities = 0;
    s_angle_max = s_angle_max_widened = 0;
}

void gpu_ws_set_aspect_cone(const uint32_t *addrs, const uint32_t *expected, const int32_t *cosine_thresholds,
                            const uint8_t *object_regs, const uint8_t *x_regs, const uint8_t *z_regs,
                            const uint8_t *y_regs, const uint8_t *queue_guards, int count, uint32_t forward_addr,
                            int32_t object_type_offset, int32_t hysteresis_pixels, int32_t queue_reserve,
                            const uint32_t *queue_count_addrs, const int32_t *queue_capacities,
                            const uint32_t *queue_type_masks) {
    // Clearing first keeps records and counts of the previous sites from being applied to the new
    // ones.
    clear_cone();
    s_cone.count = clamp(count, 0, WS_SITE_CAP);
    for (int i = 0; i < s_cone.count; i++) {
        ConeSite &s = s_cone.sites[i];
        s.addr = addrs ? addrs[i] & 0x1FFFFFFF : 0;
        s.expected = expected ? expected[i] : 0;
        s.cosine = cosine_thresholds ? cosine_thresholds[i] : 0;
        s.obj_reg = object_regs ? object_regs[i] & 31 : 0;
        s.x_reg = x_regs ? x_regs[i] & 31 : 0;
        s.z_reg = z_regs ? z_regs[i] & 31 : 0;
        s.y_reg = y_regs ? y_regs[i] & 31 : 0;
        // A missing guard array means guarded, unlike the other arrays, whose absence gives 0.
        s.queue_guard = queue_guards ? queue_guards[i] != 0 : 1;
    }
    s_cone.forward_addr = forward_addr;
    s_cone.type_offset = clamp(object_type_offset, 0, 65535);
    s_cone.hysteresis = clamp(hysteresis_pixels, 0, 256);
    s_cone.reserve = clamp(queue_reserve, 0, 256);
    for (int q = 0; q < 3; q++) {
        s_cone.queue_count_addr[q] = queue_count_addrs ? queue_count_addrs[q] : 0;
        s_cone.queue_capacity[q] = queue_capacities ? queue_capacities[q] : 0;
        s_cone.queue_mask[q] = queue_type_masks ? queue_type_masks[q] : 0;
    }
}

bool psx_ws_angle_site(uint32_t pc, uint32_t insn, uint32_t *out) {
    if (ws_site_find(s_angle, pc, true, insn) < 0) return false;
    // The immediate is sign-extended from the instruction's low 16 bits before it is widened.
    if (out) *out = uint32_t(psx_ws_angle_widen(uint32_t(signed_low16(insn))));
    return true;
}

uint32_t psx_ws_angle_widen(uint32_t angle) {
    s_angle_calls++;
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) {
        s_angle_identities++;
        return angle;
    }
    const uint32_t widened = uint32_t(psx_ws_widen_angle_q12(int32_t(angle), m));
    // The maxima cover widened calls only; calls without a margin have already returned.
    if (angle > s_angle_max) s_angle_max = angle;
    if (widened > s_angle_max_widened) s_angle_max_widened = widened;
    return widened;
}

bool psx_ws_aspect_cone_site(CPUState *ctx, uint32_t pc, uint32_t insn, uint32_t result, uint32_t *out) {
    const uint32_t p = pc & 0x1FFFFFFF;
    for (int i = 0; i < s_cone.count; i++) {
        const ConeSite &s = s_cone.sites[i];
        // The instruction word must match too, so that different code loaded at the same address
        // is left alone. An insn of 0 skips that check.
        if (s.addr != p || (insn != 0 && s.expected != insn)) continue;
        const uint32_t *r = ctx->r;
        const uint32_t v = psx_ws_aspect_cone_result(pc, result, r[s.obj_reg], signed_low16(r[s.x_reg]),
                                                     signed_low16(r[s.z_reg]), signed_low16(r[s.y_reg]));
        if (out) *out = v;
        return true;
    }
    return false;
}

// Each call at a known site adds one to CALLS and one to exactly one other counter, so CALLS
// equals the sum of the other seven. An unknown pc returns the guest result uncounted.
uint32_t psx_ws_aspect_cone_result(uint32_t pc, uint32_t guest, uint32_t obj, int32_t x, int32_t z, int32_t y) {
    ConeSite *site = find_site(pc);
    if (!site) return guest;
    count(*site, CALLS);
    const int32_t m = psx_ws_x_margin();
    if (m < 1) {
        count(*site, IDENTITIES);
        // Memory gathered with a margin must not hold objects in the hysteresis band when a margin
        // returns later.
        if (s_wide_latched) {
            s_wide_latched = false;
            memset(s_state, 0, sizeof s_state);
        }
        return guest;
    }
    s_wide_latched = true;
    // Sampled before any verdict, so the high-water marks also cover calls that end in an early
    // keep.
    for (int q = 0; q < 3; q++) {
        if (s_cone.queue_count_addr[q] == 0) continue;
        const uint32_t n = psx_read_half(s_cone.queue_count_addr[q]) & 0xFFFF;
        if (n > s_queue_high[q]) s_queue_high[q] = n;
    }
    // Looked up before the guest's own keep is honoured, so that such an object also counts as
    // inside afterwards.
    ConeState &st = state_for(site->addr, obj, ws_frame_now());
    if (guest == 0) return keep(*site, st, VANILLA);
    // The forward vector lies in guest memory as three signed halfwords in the order x, z, y.
    const int32_t fx = signed_low16(psx_read_half(s_cone.forward_addr));
    const int32_t fz = signed_low16(psx_read_half(s_cone.forward_addr + 2));
    const int32_t fy = signed_low16(psx_read_half(s_cone.forward_addr + 4));
    const int32_t g = ws_cull_guard_pixels;
    auto inside = [&](int32_t margin) {
        return psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, margin) != 0;
    };
    Counter kind;
    // With a margin of 53, a guard of 8 and a hysteresis of 16, an object is visible up to margin
    // 45, a guard keep up to 53, and up to 69 only if it was inside before. A guard larger than
    // the margin tests the unwidened cone here.
    if (inside(m - g > 0 ? m - g : 0)) return keep(*site, st, VISIBLE);
    if (inside(m)) {
        kind = GUARD;
    } else if (st.inside && inside(m + s_cone.hysteresis)) {
        kind = HYSTERESIS;
    } else {
        return reject(*site, st, OUTSIDE);
    }
    // Only guard and hysteresis keeps can be refused by a full queue. A refusal also clears the
    // inside mark, so the object must come back within the margin to be kept again.
    if (site->queue_guard && queue_refuses(obj)) return reject(*site, st, QUEUE);
    return keep(*site, st, kind);
}

int gpu_ws_get_aspect_cone_site_debug(uint32_t pc, WsAspectConeSiteDebug *out) {
    const ConeSite *site = find_site(pc);
    if (!site || !out) return 0;
    out->addr = site->addr | 0x80000000u;
    // The copy relies on Counter having the same order and the same eight kinds as the counters
    // array in WsAspectConeSiteDebug.
    for (int c = 0; c < COUNTER_KINDS; c++) out->counters[c] = site->counters[c];
    return 1;
}

void ws_aspect_cone_debug(GpuWsDebug *d) {
    d->cone_calls = s_counters[CALLS];
    d->cone_identities = s_counters[IDENTITIES];
    d->cone_vanilla_keeps = s_counters[VANILLA];
    d->cone_visible_keeps = s_counters[VISIBLE];
    d->cone_guard_keeps = s_counters[GUARD];
    d->cone_hysteresis_keeps = s_counters[HYSTERESIS];
    d->cone_outside_rejects = s_counters[OUTSIDE];
    d->cone_queue_rejects = s_counters[QUEUE];
    for (int q = 0; q < 3; q++) d->cone_queue_high[q] = s_queue_high[q];
    d->angle_calls = s_angle_calls;
    d->angle_identities = s_angle_identities;
    d->angle_max_vanilla = s_angle_max;
    d->angle_max_widened = s_angle_max_widened;
}
