// The self-check's start-up (switches and settings), its queries and the pad
// mash generator.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env/psx_env.h"
#include "runtime/cycles/psx_idle_skip.h"
#include "runtime/machine/psx_services.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/selfcheck/selfcheck_internal.h"

SelfcheckState s_sc;

namespace {

// Mash buttons (active-low bits): Up, Down, Left, Right, Triangle, Circle,
// Cross, Square, L1, R1, L2, R2. Select and Start are not among them.
constexpr uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                       0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};
constexpr uint16_t kStartBit = 0x0008;

// The rows clamp the numbers into their ranges.
uint32_t clamped(PsxEnv id) { return uint32_t(psx_env_int(id)); }

void read_settings() {
    SelfcheckState &s = s_sc;
    s.interval = clamped(PsxEnv::PSX_RB_SELFCHECK_INTERVAL);
    s.span = clamped(PsxEnv::PSX_RB_SELFCHECK_SPAN);
    s.fault = psx_env_int(PsxEnv::PSX_RB_SELFCHECK_FAULT) != 0;
    s.prime = clamped(PsxEnv::PSX_RB_SELFCHECK_PRIME);
    s.mash = psx_env_int(PsxEnv::PSX_RB_SELFCHECK_MASH) != 0;
    s.mash_rate = clamped(PsxEnv::PSX_RB_SELFCHECK_MASH_RATE);
    const long long seed = psx_env_int(PsxEnv::PSX_RB_SELFCHECK_MASH_SEED);
    // Only the low 32 bits of the seed count, and a zero there becomes 1, so the generator starts
    // from a nonzero state.
    s.mash_rng = uint32_t(seed) ? uint32_t(seed) : 1;
}

uint32_t next() { return psx_selfcheck_xorshift32(&s_sc.mash_rng); }

// One frame boundary's step of the mash word.
void mash_step() {
    // Either a hold runs down with the word unchanged, or a new press or pause is drawn. Each draw
    // advances the one generator, so adding, dropping or reordering draws changes the input that a
    // given seed produces.
    SelfcheckState &s = s_sc;
    const uint16_t before = s.mash_word;
    if (s.mash_hold_left > 0) {
        s.mash_hold_left--;
    } else if (next() % 100 < s.mash_rate) {
        const uint32_t n = next() % 3;
        // One to three buttons are drawn, and repeats merge. Cross and L1 give 0x4400, which is
        // inverted to 0xBBFF because a pressed button is a 0 bit.
        uint16_t pressed = sc_mash_bits[next() % 12];
        for (uint32_t i = 0; i < n; i++) pressed |= sc_mash_bits[next() % 12];
        if (next() % 100 < 8) pressed |= kStartBit;
        s.mash_word = uint16_t(~pressed);
        // The press stays for one to three further steps; a pause below is extended by zero to
        // two.
        s.mash_hold_left = next() % 3 + 1;
    } else {
        s.mash_word = 0xFFFF;
        s.mash_hold_left = next() % 3;
    }
    if (s.mash_word != before) s.mash_edges++;
}

}  // namespace

// The new state is also the result: from 1 the first shift gives 0x2001, the second changes
// nothing and the third gives 0x42021.
uint32_t psx_selfcheck_xorshift32(uint32_t *state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Shifts and XORs turn 0 into 0, so without this a zero state would stay zero.
    if (!x) x = 0xA5A5A5A5u;
    *state = x;
    return x;
}

void selfcheck_set_phase(int phase) {
    s_sc.phase = phase;
    g_psx_selfcheck_active = phase != kScOff;
}

void psx_selfcheck_init(CPUState *ctx, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!psx_env_flag(PsxEnv::PSX_RB_SELFCHECK) || s_sc.retired) return;
    // A load resumes the guest through this scheduler, so without it the phase stays off.
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr,
                     "psxtovrel: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    SelfcheckState &s = s_sc;
    s.cpu = ctx;
    s.bios_checksum = bios_checksum;
    s.entry_pc = entry_pc;
    read_settings();
    s.mash_word = 0xFFFF;
    s.mash_hold_left = 0;
    s.mash_latched = -1;
    s.mash_edges = 0;
    s.next_window = kSelfcheckFirstWindow;
    const bool idle_skip_was_on = psx_idle_skip_is_enabled() != 0;
    g_idle_skip_enabled = 0;
    selfcheck_set_phase(kScArmed);
    if (idle_skip_was_on) std::fprintf(stderr, "psxtovrel: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    std::fprintf(stderr, "psxtovrel: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n",
                 s.interval, s.span, s.fault, s.prime, s.mash, s.mash_rate, s.mash_rng);
}

int psx_selfcheck_enabled() { return s_sc.phase != kScOff; }
// Relies on the order of SelfcheckPhase: recording, load pending and replaying are its three
// highest values.
int psx_selfcheck_resim_active() { return s_sc.phase >= kScRecording; }
int psx_selfcheck_input_locked() { return psx_selfcheck_resim_active(); }
int psx_selfcheck_replay_input() { return s_sc.phase >= kScLoadPending; }

void psx_selfcheck_note_pad(int seat, uint16_t buttons, uint8_t s0, uint8_t s1, uint8_t s2, uint8_t s3, int analog) {
    SelfcheckState &s = s_sc;
    // Pads are also staged while the snapshot is pending, because it can fall after the frame's
    // input was noted, and that frame is the first one recorded.
    if (s.phase != kScSnapPending && s.phase != kScRecording) return;
    if (seat < 0 || seat >= int(kSelfcheckSeats)) return;
    s.staged[seat] = SelfcheckPad{buttons, {s0, s1, s2, s3}, uint8_t(analog != 0), 1};
}

int psx_selfcheck_mash_override(uint16_t *out) {
    SelfcheckState &s = s_sc;
    if (!s.mash || !out || s.phase == kScOff || s.phase == kScLoadPending || s.phase == kScReplaying) return 0;
    // The word moves once per boundary, so repeated calls within a frame get the same buttons. The
    // initial -1 equals no boundary.
    if (s.mash_latched != int64_t(s.boundary)) {
        s.mash_latched = s.boundary;
        mash_step();
    }
    *out = s.mash_word;
    return 1;
}

SelfcheckTotals psx_selfcheck_totals() {
    return SelfcheckTotals{s_sc.phase, s_sc.windows_pass, s_sc.windows_fail, s_sc.window_no};
}

void psx_selfcheck_reset() {
    std::free(s_sc.blob);
    // This clears the retired mark too, so a later psx_selfcheck_init can arm the check again.
    s_sc = SelfcheckState{};
    g_psx_selfcheck_active = 0;
}
