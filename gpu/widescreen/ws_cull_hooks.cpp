// Guest-code cull and bound hooks: the site tables the game description lists,
// the value hooks the interpreter and compiled overlays call at those sites,
// and the scan that finds screen-edge culls by themselves. Every hook returns
// the guest's own result while the X margin is not positive.
#include "gpu/widescreen/widescreen.h"
#include "gpu/widescreen/ws_engine.h"
#include "gpu/widescreen/ws_overlay_hooks.h"
#include "gpu/widescreen/ws_setup.h"

namespace {

// Widens the guest's screen-edge tests by the X margin so that objects in the widescreen side
// areas are not rejected. Setters load address tables, site tests look a program counter up in
// them, and the value hooks then recompute the compare or bound for the guest value they are
// given. The hooks read the margin afresh on each call, so a margin change needs no refill of the
// tables. The scan at the end uses no table: it reads instruction words and matches their
// immediates against the width and height lists.
constexpr uint32_t kPhysMask = 0x1FFFFFFF;

WsSiteTable s_bias, s_slti, s_range, s_slti_lower, s_negsub, s_vxrange, s_depth, s_plane_nx, s_xclip_load;
// Lookups in these two tables also compare the instruction word, and only s_keep uses the result
// column.
WsSiteTable s_keep, s_signed_x_bound;

struct ImmList {
    uint32_t v[WS_CULL_IMM_CAP];
    int count;
};
constexpr ImmList kWidthImms = {{320, 321}, 2};
constexpr ImmList kHeightImms = {{224, 241}, 2};
// Working copies that gpu_ws_set_cull_imms overwrites; the constants stay intact so that a reset
// can restore them.
ImmList s_w_imms = kWidthImms, s_h_imms = kHeightImms;

bool in_list(const ImmList &l, uint32_t v) {
    for (int i = 0; i < l.count; i++)
        if (l.v[i] == v) return true;
    return false;
}

void fill_imms(ImmList &l, const uint32_t *values, int count) {
    // A null or empty list keeps the current immediates, unlike ws_site_fill, which empties its
    // table for such input.
    if (!values || count <= 0) return;
    l.count = count < WS_CULL_IMM_CAP ? count : WS_CULL_IMM_CAP;
    for (int i = 0; i < l.count; i++) l.v[i] = values[i];
}

// Extends the low half of a word the way the CPU extends an immediate: 0xFFF0 becomes -16. Whole
// instruction words may be passed, as the upper half is dropped.
inline int32_t sext16(uint32_t v) { return int16_t(v & 0xFFFF); }
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline bool is_slti_or_sltiu(uint32_t w) { return op_of(w) == 10 || op_of(w) == 11; }
// Opcode 0 covers the register-to-register instructions, which the low six bits tell apart: 0x21
// is addu and 0x23 is subu.
inline bool is_special(uint32_t w, uint32_t funct) { return op_of(w) == 0 && (w & 63) == funct; }
inline bool width_compare(uint32_t w) { return is_slti_or_sltiu(w) && in_list(s_w_imms, w & 0xFFFF); }

// Signed 64-bit division rounded half away from zero (d > 0).
int32_t div_round(int64_t t, int64_t d) { return int32_t(t >= 0 ? (t + d / 2) / d : -((d / 2 - t) / d)); }

}  // namespace

// The mask makes the cached and uncached mirrors of an address equal, so 0x80010000 and 0xA0010000
// find the same entry; this relies on ws_site_fill having masked the stored side. With match_insn
// an address that now holds another instruction does not count as the site.
int ws_site_find(const WsSiteTable &t, uint32_t pc, bool match_insn, uint32_t insn) {
    const uint32_t p = pc & kPhysMask;
    for (int i = 0; i < t.count; i++)
        if (t.addr[i] == p && (!match_insn || t.expected[i] == insn)) return i;
    return -1;
}

void ws_site_fill(WsSiteTable &t, const uint32_t *addrs, const uint32_t *expected, const int32_t *results, int count) {
    if (!addrs || count < 0) count = 0;
    // Entries beyond the capacity are dropped.
    if (count > WS_SITE_CAP) count = WS_SITE_CAP;
    for (int i = 0; i < count; i++) {
        t.addr[i] = addrs[i] & kPhysMask;
        // Without expected words the column is zero, so such a table must be searched without
        // match_insn.
        t.expected[i] = expected ? expected[i] : 0;
        t.result[i] = results ? results[i] != 0 : 0;
    }
    t.count = count;
}

void ws_cull_hooks_reset() {
    // A new site table has to join this list, or its sites survive a reset.
    for (WsSiteTable *t : {&s_bias, &s_slti, &s_range, &s_slti_lower, &s_negsub, &s_vxrange, &s_depth, &s_plane_nx,
                           &s_xclip_load, &s_keep, &s_signed_x_bound})
        *t = WsSiteTable{};
    s_w_imms = kWidthImms;
    s_h_imms = kHeightImms;
}

int ws_cull_w_imm_count() { return s_w_imms.count; }
uint32_t ws_cull_w_imm(int i) { return i >= 0 && i < s_w_imms.count ? s_w_imms.v[i] : 0; }
int ws_cull_h_imm_count() { return s_h_imms.count; }
uint32_t ws_cull_h_imm(int i) { return i >= 0 && i < s_h_imms.count ? s_h_imms.v[i] : 0; }

// Setters.
void gpu_ws_set_explicit_cull_sites(const uint32_t *bias, int bias_count, const uint32_t *slti, int slti_count,
                                    const uint32_t *range, int range_count) {
    ws_site_fill(s_bias, bias, nullptr, nullptr, bias_count);
    ws_site_fill(s_slti, slti, nullptr, nullptr, slti_count);
    ws_site_fill(s_range, range, nullptr, nullptr, range_count);
}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_slti_lower, sites, nullptr, nullptr, count);
}
void gpu_ws_set_negsub_cull_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_negsub, sites, nullptr, nullptr, count);
}
void gpu_ws_set_vxrange_cull_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_vxrange, sites, nullptr, nullptr, count);
}
void gpu_ws_set_depth_cull_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_depth, sites, nullptr, nullptr, count);
}
void gpu_ws_set_plane_nx_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_plane_nx, sites, nullptr, nullptr, count);
}
void gpu_ws_set_xclip_load_sites(const uint32_t *sites, int count) {
    ws_site_fill(s_xclip_load, sites, nullptr, nullptr, count);
}
void gpu_ws_set_cull_keep_sites(const uint32_t *addrs, const uint32_t *expected, const int32_t *results, int count) {
    ws_site_fill(s_keep, addrs, expected, results, count);
}
void gpu_ws_set_signed_x_bound_sites(const uint32_t *addrs, const uint32_t *expected, int count) {
    ws_site_fill(s_signed_x_bound, addrs, expected, nullptr, count);
}
// The two lists are replaced independently, so passing null for one changes only the other.
void gpu_ws_set_cull_imms(const uint32_t *w_imms, int w_count, const uint32_t *h_imms, int h_count) {
    fill_imms(s_w_imms, w_imms, w_count);
    fill_imms(s_h_imms, h_imms, h_count);
}

// Site tests.
bool psx_ws_is_cull_bias_site(uint32_t pc) { return ws_site_find(s_bias, pc) >= 0; }
bool psx_ws_is_cull_slti_site(uint32_t pc) { return ws_site_find(s_slti, pc) >= 0; }
bool psx_ws_is_cull_range_site(uint32_t pc) { return ws_site_find(s_range, pc) >= 0; }
bool psx_ws_is_cull_slti_lower_site(uint32_t pc) { return ws_site_find(s_slti_lower, pc) >= 0; }
bool psx_ws_is_cull_negsub_site(uint32_t pc) { return ws_site_find(s_negsub, pc) >= 0; }
bool psx_ws_is_cull_vxrange_site(uint32_t pc) { return ws_site_find(s_vxrange, pc) >= 0; }
bool psx_ws_is_cull_depth_site(uint32_t pc) { return ws_site_find(s_depth, pc) >= 0; }
bool psx_ws_is_cull_plane_nx_site(uint32_t pc) { return ws_site_find(s_plane_nx, pc) >= 0; }
bool psx_ws_is_cull_xclip_load_site(uint32_t pc) { return ws_site_find(s_xclip_load, pc) >= 0; }
bool psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t insn) {
    return ws_site_find(s_signed_x_bound, pc, true, insn) >= 0;
}
bool psx_ws_is_cull_w_imm(int32_t immediate) { return in_list(s_w_imms, uint32_t(immediate)); }
bool psx_ws_auto_cull_on() { return ws_auto_cull_on_cfg != 0; }

// Value hooks.
// `bound` is the instruction's immediate zero-extended; without a margin the
// guest's own compare (immediate sign-extended) decides.
bool psx_ws_cull_slti(uint32_t value, int32_t bound) {
    const int32_t m = psx_ws_x_margin();
    // With a margin of 53 a right limit of 320 becomes 373. With no margin an immediate of 0xFFF0
    // compares as -16.
    return int32_t(value) < (m > 0 ? bound + m : sext16(uint32_t(bound)));
}

// Moves a left limit outwards: the immediate sits in the low half of the instruction word, and
// with a margin of 53 a limit of -16 becomes -69.
bool psx_ws_cull_slti_lower(uint32_t value, uint32_t insn) {
    const int32_t m = psx_ws_x_margin();
    return int32_t(value) < (m > 0 ? sext16(insn) - m : sext16(insn));
}

bool psx_ws_cull_bltz(uint32_t value) {
    const int32_t m = psx_ws_x_margin();
    // The test for being left of zero becomes one for being left of the margin: at 53, a value of
    // -40 no longer takes the branch.
    return int32_t(value) < (m > 0 ? -m : 0);
}

// The value is taken as a 16-bit screen coordinate while a margin applies.
bool psx_ws_cull_sltiu(uint32_t value, int32_t bound) {
    const int32_t m = psx_ws_x_margin();
    // The immediate is sign-extended first and only then compared unsigned, as sltiu itself does.
    if (m <= 0) return value < uint32_t(sext16(uint32_t(bound)));
    // One unsigned compare checks both edges, so the bound grows by two margins: one undoes the
    // shift, the other widens the right side. With bound 320 and margin 53, -40 gives 13 < 426 and
    // passes, -60 gives -7, which wraps to a huge number and fails, and 372 is the last value
    // accepted.
    return uint32_t(sext16(value) + m) < uint32_t(bound + 2 * m);
}

bool psx_ws_cull_vxrange(uint32_t value, uint32_t insn) {
    int32_t m = psx_ws_x_margin();
    if (m <= 0) return value < uint32_t(sext16(insn));
    // The sum is cut to 16 bits after the margin is added, so 0xFFD8 (-40) with margin 53 wraps to
    // 13 and passes, while -60 becomes 65529 and fails.
    return ((value + uint32_t(m)) & 0xFFFF) < uint32_t(sext16(insn) + 2 * m);
}

// Returns true for a listed site even without a margin, in which case the output is the guest's
// own result. For an unlisted site the output is left untouched.
bool psx_ws_cull_keep_site(uint32_t pc, uint32_t insn, uint32_t result, uint32_t *out) {
    const int i = ws_site_find(s_keep, pc, true, insn);
    if (i < 0) return false;
    if (out) *out = psx_ws_cull_keep_result(result, s_keep.result[i]);
    return true;
}

uint32_t psx_ws_cull_keep_result(uint32_t result, uint32_t forced) {
    return psx_ws_x_margin() < 1 ? result : uint32_t(forced != 0);
}

uint32_t psx_ws_player_x_bound(uint32_t value) {
    const int32_t m = psx_ws_x_margin();
    if (m <= 0) return value;
    // Scales by the widened width over 320, truncating towards zero: with margin 53, 160 becomes
    // 160 * 426 / 320 = 213. The 64-bit product keeps large bounds from overflowing before the
    // division.
    return uint32_t(int64_t(int32_t(value)) * (320 + 2 * int64_t(m)) / 320);
}

int32_t psx_ws_depth_bound(int32_t v) {
    const int64_t d = 4 * int64_t(ws_cfg_den);
    if (psx_ws_x_margin() <= 0 || d <= 0) return v;
    // Multiplies by the configured aspect over 4:3, so at 16:9 a bound of 1000 becomes 48000 / 36,
    // rounded to 1333.
    return div_round(int64_t(v) * 3 * ws_cfg_num, d);
}

uint32_t psx_ws_plane_nx(uint32_t value) {
    const int64_t d = 3 * int64_t(ws_cfg_num);
    if (psx_ws_x_margin() <= 0 || d <= 0) return value;
    // The inverse of the depth scaling, 4:3 over the configured aspect: at 16:9, 4096 becomes
    // 3072. The value is read as signed, so negative components shrink towards zero as well.
    return uint32_t(div_round(int64_t(int32_t(value)) * 4 * ws_cfg_den, d));
}

// The largest signed value puts the clip edge out of reach of a signed compare.
uint32_t psx_ws_xclip_bound(uint32_t value) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFFu : value; }

// The automatic screen-cull scan.
bool psx_ws_func_has_screen_cull(const uint32_t *words, uint32_t count) {
    bool width = false, height = false;
    for (uint32_t i = 0; i < count; i++) {
        if (!is_slti_or_sltiu(words[i])) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (in_list(s_w_imms, imm))
            width = true;
        else if (in_list(s_h_imms, imm))
            height = true;
        if (width && height) return true;
    }
    return false;
}

// Decides whether a bltz is the left half of a screen test. The caller must pass the index of a
// bltz, as the word's opcode is not checked here.
int32_t psx_ws_cull_bltz_at(const uint32_t *words, uint32_t count, uint32_t index) {
    if (index >= count) return 0;
    const uint32_t bltz = words[index];
    // The simple form has the width compare directly after the branch, in its delay slot.
    if (index + 1 < count && width_compare(words[index + 1])) return 1;
    if (index == 0) return 0;
    const uint32_t addu = words[index - 1];
    // The other form tests an object's two edges: addu makes x + w, which the bltz compares with
    // zero, and a later subu makes x - w for the width compare. The branch must therefore test the
    // register the addu wrote.
    if (!is_special(addu, 0x21) || rd_of(addu) != rs_of(bltz)) return 0;
    for (uint32_t j = index + 1; j <= index + 4 && j < count; j++) {
        const uint32_t w = words[j];
        // Operands must match in order, because x - w and w - x differ. In the sequence addu,
        // bltz, nop, subu, slti 320, the subu is found at index + 2 and the compare at index + 3.
        if (!is_special(w, 0x23) || rs_of(w) != rs_of(addu) || rt_of(w) != rt_of(addu)) continue;
        for (uint32_t k = j + 1; k <= j + 2 && k < count; k++)
            if (width_compare(words[k])) return 1;
    }
    return 0;
}
