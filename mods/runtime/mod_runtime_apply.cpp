// Applying the plan in force while the game runs: executable writes in guest
// RAM when the guest first reaches the executable's entry address (and again
// after a restore), disc writes and overlays in each sector as it is read.
// A guard that fails turns the plan off instead of patching what the mod was
// not made for. Emulation thread only; the hot paths allocate nothing.
#include <cstdio>
#include <map>

#include "disc/cdrom/cd_sector.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/mod_runtime_state.h"
#include "runtime/bus/memory.h"
#include "runtime/dirty_ram/dirty_ram.h"

using namespace PSXTovrelV4;

namespace {

// Removes the segment bits, so that 0x80010000 and 0xA0010000 both become physical 0x00010000.
constexpr uint32_t PHYS_MASK = 0x1FFFFFFF;
constexpr int MODE_BYTE = 15;     // sector header: mode
constexpr int SUBMODE_BYTE = 18;  // subheader: submode
constexpr uint8_t SUBMODE_FORM2 = 0x20;

// For an executable write the offset is a guest address, and field offsets count from it. Nothing
// is compared here, so the caller must have checked the guards. Only the changed bytes are marked
// as executable, not the rest of the guard.
void apply_main_write(const ModResolution::Write &w) {
    const uint32_t base = static_cast<uint32_t>(w.offset);
    if (!w.fields.empty()) {
        for (const ModResolution::Write::Field &f : w.fields) {
            const uint32_t at = base + static_cast<uint32_t>(f.offset);
            for (size_t i = 0; i < f.bytes.size(); i++) psx_write_byte(at + static_cast<uint32_t>(i), f.bytes[i]);
            dirty_ram_mark_executable_range(at & PHYS_MASK, static_cast<uint32_t>(f.bytes.size()));
        }
        return;
    }
    for (size_t i = 0; i < w.replacement.size(); i++) psx_write_byte(base + static_cast<uint32_t>(i), w.replacement[i]);
    dirty_ram_mark_executable_range(base & PHYS_MASK, static_cast<uint32_t>(w.replacement.size()));
}

// Applies every executable write; the number applied.
int apply_main_writes(const ModResolution &plan) {
    int applied = 0;
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        apply_main_write(w);
        applied++;
    }
    return applied;
}

// The first executable guard byte that is neither the expected byte nor
// (with `plan_bytes`) the byte the plan itself writes there.
bool first_failed_guard(const ModResolution &plan, const std::map<uint32_t, uint8_t> *plan_bytes, uint32_t &address) {
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        for (size_t i = 0; i < w.expected.size(); i++) {
            const uint32_t at = static_cast<uint32_t>(w.offset) + static_cast<uint32_t>(i);
            const uint8_t now = static_cast<uint8_t>(psx_read_byte(at));
            if (now == w.expected[i]) continue;
            // A restored state may hold RAM that is already patched. With 0x10 expected and 0x20
            // as the plan's own byte, both pass after a restore and 0x30 fails. At the first
            // dispatch the map is null, and 0x20 fails too.
            if (plan_bytes) {
                const auto own = plan_bytes->find(at);
                if (own != plan_bytes->end() && own->second == now) continue;
            }
            address = at;
            return true;
        }
    }
    return false;
}

// What the plan writes at each executable address (the later write counts).
std::map<uint32_t, uint8_t> plan_bytes(const ModResolution &plan) {
    std::map<uint32_t, uint8_t> bytes;
    for (const ModResolution::Write &w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        const uint32_t base = static_cast<uint32_t>(w.offset);
        if (w.fields.empty()) {
            for (size_t i = 0; i < w.replacement.size(); i++) bytes[base + static_cast<uint32_t>(i)] = w.replacement[i];
        } else {
            for (const ModResolution::Write::Field &f : w.fields)
                for (size_t i = 0; i < f.bytes.size(); i++)
                    bytes[base + static_cast<uint32_t>(f.offset + i)] = f.bytes[i];
        }
    }
    return bytes;
}

bool inside(const ModResolution::Write &w, uint64_t start, uint64_t end) {
    // The test against end keeps the subtraction from wrapping. In a sector from 32768 to 34816, a
    // write of 8 bytes at 34808 fits and one at 34809 does not.
    return w.offset >= start && w.offset <= end && w.expected.size() <= end - w.offset;
}

// One pass over a sector buffer; false when a guard failed (patching is off).
bool patch_pass(RuntimeMods &m, uint32_t lba, uint8_t *data, int size, const ModSectorIndex &writes,
                const ModSectorIndex &overlays, ModPatchTarget target) {
    // Positions count bytes from LBA 0 in sectors of this size: LBA 16 at 2048 bytes spans 32768
    // to 34816. The factors are widened first so that the product cannot wrap at 32 bits.
    const uint64_t start = static_cast<uint64_t>(lba) * static_cast<uint64_t>(size),
                   end = start + static_cast<uint64_t>(size);
    const ModResolution &plan = m.active;
    const auto listed = writes.find(lba);
    if (listed != writes.end()) {
        for (uint64_t index : listed->second) {
            const ModResolution::Write &w = plan.writes[index];
            if (w.target != target || !inside(w, start, end)) continue;
            const uint8_t *at = data + (w.offset - start);
            // The guards are all checked before the first byte is changed. A guard may cover bytes
            // that another write changes and would fail if it saw them patched. A failure also
            // leaves the buffer as this pass found it.
            for (size_t i = 0; i < w.expected.size(); i++) {
                if (at[i] == w.expected[i]) continue;
                fprintf(stderr,
                        "psxtovrel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay "
                        "disabled)\n",
                        plan.fingerprint().c_str(), lba, static_cast<size_t>(w.offset - start));
                // Turns off later sectors too, since mod_runtime_patch_disc_sector tests this flag
                // before it does anything.
                m.disc_patches_disabled = true;
                return false;
            }
        }
        for (uint64_t index : listed->second) {
            const ModResolution::Write &w = plan.writes[index];
            if (w.target != target || !inside(w, start, end)) continue;
            uint8_t *at = data + (w.offset - start);
            if (w.fields.empty()) {
                std::copy(w.replacement.begin(), w.replacement.end(), at);
            } else {
                for (const ModResolution::Write::Field &f : w.fields)
                    std::copy(f.bytes.begin(), f.bytes.end(), at + f.offset);
            }
        }
    }
    const auto covering = overlays.find(lba);
    if (covering == overlays.end()) return true;
    for (uint64_t index : covering->second) {
        const ModResolution::Overlay &o = plan.overlays[index];
        // An overlay may span sectors, so each pass copies just the part inside this one. With
        // 3000 bytes at 33000, the sector from 32768 to 34816 gets the first 1816 bytes at index
        // 232, and the next sector gets the remaining 1184 at index 0.
        const uint64_t from = std::max(o.offset, start), to = std::min(end, o.offset + o.payload.size());
        if (from < to)
            std::copy(o.payload.begin() + (from - o.offset), o.payload.begin() + (to - o.offset),
                      data + (from - start));
    }
    return true;
}

}  // namespace

void mod_runtime_on_dispatch(uint32_t address) {
    RuntimeMods &m = state();
    if (!m.initialized || m.exe_writes_done || (address & PHYS_MASK) != m.entry_pc) return;
    // Set before the guards are read, so a plan that fails them is reported once and not tried
    // again at the next dispatch of the entry address.
    m.exe_writes_done = true;
    mod_runtime_update_dispatch_watch();
    const ModResolution &plan = m.active;
    if (plan.writes.empty()) return;
    uint32_t failed = 0;
    if (first_failed_guard(plan, nullptr, failed)) {
        fprintf(stderr, "psxtovrel: mod plan %s rejected at 0x%08X (expected-byte guard failed; booting unmodified)\n",
                plan.fingerprint().c_str(), failed);
        return;
    }
    apply_main_writes(plan);
    printf("psxtovrel: applied mod plan %s\n", plan.fingerprint().c_str());
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods &m = state();
    if (!m.initialized || !m.active.ok) return;
    const ModResolution &plan = m.active;
    if (plan.writes.empty()) {
        m.exe_writes_done = true;
        mod_runtime_update_dispatch_watch();
        return;
    }
    const std::map<uint32_t, uint8_t> own = plan_bytes(plan);
    uint32_t failed = 0;
    if (first_failed_guard(plan, &own, failed)) {
        fprintf(stderr,
                "psxtovrel: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard failed)\n",
                plan.fingerprint().c_str(), failed);
        return;
    }
    // Writes are made again even where RAM already holds them, so states saved before and after
    // patching end up with the same bytes.
    const int applied = apply_main_writes(plan);
    m.exe_writes_done = true;
    mod_runtime_update_dispatch_watch();
    if (applied > 0) printf("psxtovrel: reapplied mod plan %s after savestate restore\n", plan.fingerprint().c_str());
}

// Leaves disc_patches_disabled alone, so this call does not bring back a plan that a failed guard
// has turned off.
void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

// Changes the buffer in place; the result is 0 on every path and says nothing about success. The
// length is used as the sector size, so a partial sector would shift the positions computed from
// the LBA.
int mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t *data, int length) {
    RuntimeMods &m = state();
    if (!m.initialized || !m.disc_patches_enabled || m.disc_patches_disabled || !data || length <= 0) return 0;
    if (!raw) {
        patch_pass(m, lba, data, length, m.user_write_index, m.user_overlay_index, ModPatchTarget::disc_user);
        return 0;
    }
    // The raw pass runs first, so the user-data pass below sees the bytes it left. A failed guard
    // here skips that second pass as well.
    if (!patch_pass(m, lba, data, length, m.raw_write_index, m.raw_overlay_index, ModPatchTarget::disc_raw)) return 0;
    // The length is tested first, so the mode and submode bytes are not read from a buffer too
    // short to hold them. Form 2 sectors and other modes get the raw pass alone.
    const bool form1 = size_t(length) >= kCdMode2UserDataAt + kCdForm1UserBytes && data[MODE_BYTE] == 2 &&
                       !(data[SUBMODE_BYTE] & SUBMODE_FORM2);
    // The inner user data is passed with its own size, so its positions match those of a plain
    // user-data read, and one disc_user write serves both kinds of read.
    if (form1)
        patch_pass(m, lba, data + kCdMode2UserDataAt, int(kCdForm1UserBytes), m.user_write_index, m.user_overlay_index,
                   ModPatchTarget::disc_user);
    return 0;
}
