// The interpreter's widescreen hook sites: instructions whose result the
// widescreen engine widens, the native-wide backdrop column pattern and the
// automatic cull test. Pattern scans are cached per PC and code generation.
#include <cstdlib>

#include "gpu/widescreen/widescreen.h"
#include "runtime/cpu_state.h"
#include "runtime/dirty_ram/dirty_ram.h"
#include "runtime/dirty_ram/dirty_ram_interp.h"
#include "runtime/dirty_ram/dirty_ram_interp_internal.h"

namespace {

inline uint32_t f_rs(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t f_rt(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t f_rd(uint32_t w) { return (w >> 11) & 31; }
// The cast through int16_t sign-extends the immediate, so 0xFFF0 becomes 0xFFFFFFF0 and an
// unsigned add of it subtracts 16 with wraparound.
inline uint32_t simm(uint32_t w) { return (uint32_t)(int32_t)(int16_t)w; }

// One cached answer per PC; valid while PC, code generation and word all match.
struct PcCacheEntry {
    // Static storage starts zeroed, so this flag keeps an unused slot from matching a lookup whose
    // other fields are zero.
    bool valid;
    uint32_t pc;
    uint32_t gen;
    // The backdrop cache stores the instruction word here. The BLTZ and cull caches pass 0,
    // because their answers depend on the surrounding window, and rely on gen to notice changed
    // code.
    uint32_t word;
    uint32_t result;
};
constexpr uint32_t kPcCacheSize = 8192;
PcCacheEntry s_backdrop_cache[kPcCacheSize];
PcCacheEntry s_bltz_cache[kPcCacheSize];
PcCacheEntry s_cull_site_cache[kPcCacheSize];

template <typename Compute>
uint32_t cached(PcCacheEntry *cache, uint32_t pc, uint32_t word, Compute compute) {
    // Direct-mapped: PCs 32 KiB apart, such as 0x80010000 and 0x80018000, share slot 0 and replace
    // each other, so the full PC is compared before a hit counts.
    PcCacheEntry &e = cache[(pc / 4) % kPcCacheSize];
    if (e.valid && e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.result;
    uint32_t result = compute();
    e = {true, pc, g_dirty_ram_code_gen, word, result};
    return result;
}

// Physical window [max(0, p - 512), min(p + after, 2 MiB)) around a PC.
void code_window(uint32_t pc, uint32_t after, uint32_t &start, uint32_t &count) {
    // Drops the segment bits and the low two bits, leaving a word-aligned offset in 2 MiB RAM:
    // 0x80012346 becomes 0x12344.
    uint32_t p = pc & 0x1FFFFCu;
    start = p >= 512 ? p - 512 : 0;
    // The end is exclusive, so callers pass 516 to include the word 512 bytes ahead. For p =
    // 0x10000 the window is 0xFE00 to 0x10204, 257 words; for p = 0x100 it is clipped at 0 and
    // holds 193.
    uint32_t end = p + after < 0x200000u ? p + after : 0x200000u;
    count = (end - start) / 4;
}

// There is no bounds check here; the caller's buffer must hold count words.
void fetch_window(uint32_t start, uint32_t count, uint32_t *words) {
    for (uint32_t i = 0; i < count; ++i) words[i] = fetch_word(start + 4 * i);
}

// The scan window: 512 bytes either side of the instruction, both ends
// included (at most 257 words).
bool screen_cull_window(uint32_t pc) {
    uint32_t start, count, words[260];
    code_window(pc, 516, start, count);
    fetch_window(start, count, words);
    return psx_ws_func_has_screen_cull(words, count);
}

// Sites found by the backdrop pattern scan (each address once).
struct BackdropSite {
    uint32_t pc;
    uint32_t kind;
    uint32_t magnitude;
};
// Shared by all backdrop scans: a site recorded while scanning around one PC also answers lookups
// for another. Entries are keyed by address with the 0x80000000 bit set.
BackdropSite s_bd_sites[32];
uint32_t s_bd_site_count;

// Overlapping windows find the same pattern repeatedly, so the first record for an address wins.
// Once 32 sites are held, new ones are ignored.
void record_site(uint32_t pc, uint32_t kind, uint32_t magnitude) {
    for (uint32_t i = 0; i < s_bd_site_count; ++i)
        if (s_bd_sites[i].pc == pc) return;
    if (s_bd_site_count < 32) s_bd_sites[s_bd_site_count++] = {pc, kind, magnitude};
}

bool is_special(uint32_t w, uint32_t funct) { return (w >> 26) == 0 && (w & 63) == funct; }
// Opcodes 1 to 7 are the branches and jumps, and functs 0x08 and 0x09 are JR and JALR. The search
// for MFHI and SRA gives up at one, since the pattern has to be straight-line code there.
bool ends_scan(uint32_t w) {
    uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || is_special(w, 0x08) || is_special(w, 0x09);
}

// Before a MULT: LUI K,0x6666; ORI K,K,0x6667; LH/LHU X,374(...).
bool column_prologue(const uint32_t *words, uint32_t mult_index, uint32_t k, uint32_t x) {
    // Each flag is set independently, so the three instructions may come in any order within the
    // 32 words before the MULT.
    bool lui = false, ori = false, load = false;
    uint32_t first = mult_index >= 32 ? mult_index - 32 : 0;
    for (uint32_t i = first; i < mult_index; ++i) {
        uint32_t w = words[i], op = w >> 26;
        // The two halves form 0x66666667. The high word of a product with it, shifted right by 5,
        // divides a non-negative value by 80: 800 gives a high word of 320, then 10.
        lui |= op == 0x0F && f_rt(w) == k && (w & 0xFFFF) == 0x6666;
        ori |= op == 0x0D && f_rt(w) == k && f_rs(w) == k && (w & 0xFFFF) == 0x6667;
        load |= (op == 0x21 || op == 0x25) && f_rt(w) == x && (w & 0xFFFF) == 374;
    }
    return lui && ori && load;
}

// After the MULT: MFHI, SRA by 5, then the move site and the immediate site.
void column_sites(const uint32_t *words, uint32_t count, uint32_t window_start, uint32_t mult) {
    uint32_t end = mult + 17 < count ? mult + 17 : count;
    uint32_t hi_reg = 0, i = mult + 1;
    bool have_mfhi = false;
    for (; i < end && !ends_scan(words[i]); ++i) {
        uint32_t w = words[i];
        if (!have_mfhi && is_special(w, 0x10)) {
            have_mfhi = true;
            // The SRA must shift this register; a shift by 5 of another register does not end the
            // search.
            hi_reg = f_rd(w);
        } else if (have_mfhi && is_special(w, 0x03) && f_rt(w) == hi_reg && ((w >> 6) & 31) == 5) {
            break;
        }
    }
    // The bound is tested first so that words[i] is not read beyond the search range.
    if (i >= end || ends_scan(words[i]) || !have_mfhi) return;
    // t follows the register holding the quotient; d is the copy made by the move.
    uint32_t t = f_rd(words[i]), d = 0;
    uint32_t move_index = 0, imm_index = 0;
    int32_t imm = 0;
    bool have_move = false, have_imm = false;
    uint32_t last = i + 9 < count ? i + 9 : count;
    for (uint32_t j = i + 1; j < last && !(have_move && have_imm); ++j) {
        uint32_t w = words[j], op = w >> 26;
        bool addu = is_special(w, 0x21), orr = is_special(w, 0x25), subu = is_special(w, 0x23);
        // A move is ADDU or OR with r0 as the other operand. The destination must differ from t so
        // that it is a real copy.
        if (!have_move && (addu || orr) && f_rd(w) != t &&
            ((f_rs(w) == t && f_rt(w) == 0) || (f_rt(w) == t && f_rs(w) == 0))) {
            have_move = true;
            move_index = j;
            d = f_rd(w);
        } else if ((addu && f_rs(w) && f_rt(w) && (f_rs(w) == t || f_rt(w) == t)) ||
                   (subu && (f_rs(w) == t || f_rt(w) == t))) {
            // Arithmetic on the quotient, such as a sign correction by SUBU, moves it to a new
            // register, and the later tests must look there.
            t = f_rd(w);
        } else if (!have_imm && (op == 0x08 || op == 0x09) && (f_rs(w) == t || (have_move && f_rs(w) == d))) {
            have_imm = true;
            imm_index = j;
            imm = (int16_t)w;
        }
    }
    // Both sites are needed, and a zero offset gives no direction to tell the two kinds apart.
    if (!have_move || !have_imm || imm == 0) return;
    uint32_t magnitude = (uint32_t)std::abs(imm);
    // The two sites get opposite kinds, chosen by the sign of the offset. An immediate of -5
    // records the move as kind 2 and the immediate instruction as kind 1, both with magnitude 5.
    record_site(0x80000000u | (window_start + 4 * move_index), imm > 0 ? 1 : 2, magnitude);
    record_site(0x80000000u | (window_start + 4 * imm_index), imm > 0 ? 2 : 1, magnitude);
}

uint32_t classify_backdrop(uint32_t pc) {
    uint32_t start, count;
    code_window(pc, 516, start, count);
    uint32_t magnitude = 0;
    uint32_t kind = psx_ws_backdrop_kind_at(count, start, pc, &magnitude);
    // Packs both values into one cache word: kind 2 with magnitude 21 is stored as 86, and
    // interp_ws_backdrop unpacks it with & 3 and >> 2. No site gives 0, which is cached too.
    return kind | (magnitude << 2);
}

}  // namespace

uint32_t psx_ws_backdrop_kind_at(uint32_t count, uint32_t window_start, uint32_t pc, uint32_t *magnitude) {
    uint32_t words[260];
    if (count > 260) count = 260;
    fetch_window(window_start, count, words);
    for (uint32_t m = 0; m < count; ++m) {
        uint32_t w = words[m];
        // The constant and the dividend must be in different registers, so a MULT of a register by
        // itself cannot match.
        if (!is_special(w, 0x18) || f_rs(w) == f_rt(w)) continue;
        uint32_t a = f_rs(w), b = f_rt(w);
        // MULT is commutative, so either operand may hold the constant.
        if (column_prologue(words, m, a, b) || column_prologue(words, m, b, a))
            column_sites(words, count, window_start, m);
    }
    // Folds the segments onto the form used by record_site: 0x00012340 and 0xA0012340 both become
    // 0x80012340.
    uint32_t key = 0x80000000u | (pc & 0x1FFFFFFFu);
    for (uint32_t i = 0; i < s_bd_site_count; ++i) {
        if (s_bd_sites[i].pc == key) {
            *magnitude = s_bd_sites[i].magnitude;
            return s_bd_sites[i].kind;
        }
    }
    // *magnitude is left untouched here, so callers initialise it themselves.
    return 0;
}

bool ws_cull_site(uint32_t pc) {
    return cached(s_cull_site_cache, pc, 0, [&] { return (uint32_t)screen_cull_window(pc); }) != 0;
}

bool interp_ws_bltz_taken(uint32_t pc, uint32_t rs_value) {
    uint32_t marked = cached(s_bltz_cache, pc, 0, [&] {
        uint32_t start, count, words[260];
        code_window(pc, 516, start, count);
        fetch_window(start, count, words);
        // Position of the BLTZ within the window: normally 128, but smaller when the window is
        // clipped at the start of RAM, such as 64 for offset 0x100.
        uint32_t index = ((pc & 0x1FFFFCu) - start) / 4;
        return (uint32_t)(psx_ws_func_has_screen_cull(words, count) && psx_ws_cull_bltz_at(words, count, index) != 0);
    });
    // An unmarked branch keeps the plain BLTZ test, which is the sign bit of rs.
    return marked ? psx_ws_cull_bltz(rs_value) : (int32_t)rs_value < 0;
}

bool interp_ws_backdrop(CPUState *ctx, uint32_t pc, uint32_t w) {
    uint32_t op = w >> 26;
    bool special = op == 0 && ((w & 63) == 0x21 || (w & 63) == 0x25);
    // This cheap opcode test comes first so that other instructions skip the cache and the scan.
    if (!special && op != 0x08 && op != 0x09) return false;
    if (!psx_ws_backdrop_preload()) return false;
    uint32_t packed = cached(s_backdrop_cache, pc, w, [&] { return classify_backdrop(pc); });
    uint32_t kind = packed & 3, magnitude = packed >> 2;
    if (!kind) return false;
    uint32_t *r = ctx->r;
    // For a move, the input is whichever source is not r0. For an immediate, it is the sum the
    // instruction would have written.
    uint32_t input = special ? (f_rt(w) ? r[f_rt(w)] : r[f_rs(w)]) : r[f_rs(w)] + simm(w);
    uint32_t dest = special ? f_rd(w) : f_rt(w);
    g_ws_bd_from_interp = 1;
    uint32_t result = psx_ws_backdrop_value(input, kind == 2, magnitude);
    // The input was read before this write, so dest may equal a source register. The debug values
    // below are read afterwards and see the new result if dest is one of their registers.
    r[dest] = result;
    // dest may be r0, which must go on reading as zero.
    r[0] = 0;
    // Debug ring: the column count, the scratchpad word and the byte the game keys on.
    int32_t n = (int16_t)r[23];
    uint32_t word = ctx->read_word(0x1F800174u);
    uint32_t byte_addr = r[16] + 3;
    // Reads the aligned word and shifts the wanted byte down, little-endian: a byte address ending
    // in 3 needs a shift of 24.
    uint32_t byte = (ctx->read_word(byte_addr & ~3u) >> (8 * (byte_addr & 3))) & 0xFFu;
    psx_ws_backdrop_ring_note(pc, kind, magnitude, input, result, (uint32_t)n, word >> 16, byte, r[20], r[16]);
    // Limits the table read below to at most 1024 bytes past r20. For other counts the bounds keep
    // their previous values.
    if (n >= 1 && n <= 256) {
        g_ws_backdrop_lo = r[20];
        g_ws_backdrop_hi = r[20] + ctx->read_word(r[20] + 4u * (uint32_t)n) + 1024;
    }
    return true;
}

uint32_t interp_ws_result(CPUState *ctx, uint32_t pc, uint32_t w, uint32_t res) {
    uint32_t op = w >> 26;
    uint32_t a = ctx->r[f_rs(w)], b = ctx->r[f_rt(w)];
    uint32_t out = res;
    switch (op) {
        case 0x00:
            switch (w & 63) {
                case 0x22:
                case 0x23:
                    if (f_rs(w) == 0 && psx_ws_is_cull_negsub_site(pc)) {
                        int32_t m = psx_ws_x_margin();
                        // Replaces 0 - b with -m - b: margin 40 and b = 100 give -140 instead of
                        // -100. A margin of zero or less keeps the plain result.
                        return m > 0 ? (uint32_t)(-m) - b : res;
                    }
                    return res;
                case 0x2A:
                    // The first matching hook wins, so the order of these tests is their priority.
                    if (psx_ws_aspect_cone_site(ctx, pc, w, res, &out)) return out;
                    if (psx_ws_cull_keep_site(pc, w, res, &out)) return out;
                    return res;
                default:  // SLTU
                    if (psx_ws_cull_keep_site(pc, w, res, &out)) return out;
                    return res;
            }
        case 0x08:
        case 0x09:
            if (psx_ws_angle_site(pc, w, &out)) return out;
            if (psx_ws_is_cull_bias_site(pc)) return res + (uint32_t)psx_ws_activation_margin();
            return res;
        case 0x0A: {
            // The same 16 bits are kept in two readings: 0xFFFF is -1 in imm and 65535 in uimm.
            int32_t imm = (int16_t)w, uimm = (int32_t)(w & 0xFFFF);
            if (psx_ws_aspect_cone_site(ctx, pc, w, res, &out)) return out;
            if (psx_ws_cull_keep_site(pc, w, res, &out)) return out;
            if (psx_ws_is_cull_depth_site(pc)) return (int32_t)a < psx_ws_depth_bound(imm);
            if (psx_ws_is_cull_slti_lower_site(pc)) return psx_ws_cull_slti_lower(a, w);
            if (psx_ws_is_cull_slti_site(pc)) return psx_ws_cull_slti(a, uimm);
            // The window check comes last because a cache miss fetches and scans up to 257 words.
            if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc))
                return psx_ws_cull_slti(a, uimm);
            return res;
        }
        case 0x0B: {
            int32_t imm = (int16_t)w, uimm = (int32_t)(w & 0xFFFF);
            if (psx_ws_cull_keep_site(pc, w, res, &out)) return out;
            if (psx_ws_is_cull_depth_site(pc)) return a < (uint32_t)psx_ws_depth_bound(imm);
            if (psx_ws_is_cull_vxrange_site(pc)) return psx_ws_cull_vxrange(a, w);
            // Twice the margin covers both sides when the operand has already had it added at a
            // bias site. With imm 320 and margin 40, x + 40 < 400 unsigned accepts x from -40 to
            // 359.
            if (psx_ws_is_cull_range_site(pc)) return a < (uint32_t)imm + 2u * (uint32_t)psx_ws_activation_margin();
            if (psx_ws_auto_cull_on() && psx_ws_is_cull_w_imm(uimm) && ws_cull_site(pc))
                return psx_ws_cull_sltiu(a, uimm);
            return res;
        }
        case 0x0F: return psx_ws_is_signed_x_bound_site(pc, w) ? psx_ws_player_x_bound(res) : res;
        case 0x23:
            // For LW, res is the loaded word, and the value returned here takes its place as the
            // instruction's result.
            if (psx_ws_is_cull_plane_nx_site(pc)) return psx_ws_plane_nx(res);
            if (psx_ws_is_cull_xclip_load_site(pc)) return psx_ws_xclip_bound(res);
            return res;
        default: return res;
    }
}
