// In-place passes: fixed-width labels, messages and separators the tables list
// are written over the game's own bytes once RAM holds what the tables expect.
#include <algorithm>

#include "mods/xlate/text_xlate_state.h"
#include "runtime/dirty_ram/dirty_ram.h"

namespace xlate {

namespace {

constexpr uint32_t kRamBytes = 0x200000;

// Whether every byte of `expected` is in RAM from `addr` on.
bool ram_holds(const uint8_t *ram, uint32_t addr, const std::vector<uint8_t> &expected) {
    for (uint32_t i = 0; i < expected.size(); ++i)
        if (!sj_in_ram_window(addr + i) || ram[(addr + i) & 0x1FFFFFu] != expected[i]) return false;
    return true;
}

void write_bytes(uint8_t *ram, uint32_t addr, const uint8_t *bytes, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) {
        if (!sj_in_ram_window(addr + i)) continue;
        ram_byte(ram, addr + i) = bytes[i];
        dirty_ram_note_host_write((addr + i) & 0x1FFFFFu, 1);
    }
}

// Tells the dirty-RAM tracker the bytes are text written on purpose, never
// past the end of the RAM array.
void bless(uint8_t *ram, uint32_t addr, uint32_t length) {
    if (!sj_in_ram_window(addr)) return;
    const uint32_t offset = addr & 0x1FFFFFu;
    dirty_ram_text_bless(addr & 0x1FFFFFFFu, ram + offset, std::min(length, kRamBytes - offset));
}

bool field_in_window(uint32_t addr, uint32_t length) {
    return sj_in_ram_window(addr) && sj_in_ram_window(addr + length - 1);
}

// false: the label still waits for its bytes.
bool patch_label(uint8_t *ram, GlyphLabel &label) {
    if (!field_in_window(label.addr, label.width) || label.width < label.src.size() ||
        !ram_holds(ram, label.addr, label.src))
        return false;
    const uint32_t room = label.width & ~1u;
    std::vector<uint8_t> out = sj_encode_inplace(label.text, SjInplace::label);
    if (out.size() > room) out.resize(room);  // whole two-byte characters: room is even
    while (out.size() + 2 <= room) out.insert(out.end(), {0x40, 0x81});
    if (out.empty()) return false;
    write_bytes(ram, label.addr, out.data(), (uint32_t)out.size());
    bless(ram, label.addr, (uint32_t)out.size());
    label.patched = true;
    return true;
}

bool patch_message(uint8_t *ram, MsgInplace &msg) {
    const uint32_t n = (uint32_t)msg.src.size();
    if (!field_in_window(msg.addr, n) || !ram_holds(ram, msg.addr, msg.src)) return false;
    std::vector<uint8_t> out = sj_encode_inplace(msg.text, SjInplace::message);
    while (out.size() > n) out.resize(out.size() - 2);
    if (out.empty()) {
        msg.patched = true;
        return true;
    }
    if (msg.term != Term::none)
        while (out.size() + 2 <= n) out.insert(out.end(), {0x40, 0x81});
    const uint32_t m = (uint32_t)out.size();
    write_bytes(ram, msg.addr, out.data(), m);
    static const uint8_t kFfff[2] = {0xFF, 0xFF}, kNul[1] = {0x00};
    if (msg.term == Term::ffff) write_bytes(ram, msg.addr + m, kFfff, 2);
    if (msg.term == Term::nul) write_bytes(ram, msg.addr + m, kNul, 1);
    bless(ram, msg.addr, m + 2);
    msg.patched = true;
    return true;
}

bool patch_separator(uint8_t *ram, MsgSep &sep) {
    if (!field_in_window(sep.addr, 2) || ram_byte(ram, sep.addr) != 0x40 || ram_byte(ram, sep.addr + 1) != 0x81)
        return false;
    static const uint8_t kFfff[2] = {0xFF, 0xFF};
    write_bytes(ram, sep.addr, kFfff, 2);
    bless(ram, sep.addr, 2);
    sep.done = true;
    return true;
}

// One walk of a list under the lock: records not yet written whose bytes are
// not there yet are counted as waiting.
template <typename Record>
void run_pass(uint8_t *ram, std::vector<Record> &list, int32_t &pending, bool (*passed_over)(const Record &),
              bool (*patch)(uint8_t *, Record &)) {
    std::lock_guard<std::mutex> lock(g_mtx);
    if (pending <= 0) return;
    int32_t waiting = 0;
    for (Record &record : list)
        if (!passed_over(record) && !patch(ram, record)) waiting++;
    pending = waiting;
}

bool label_passed_over(const GlyphLabel &l) { return l.patched || l.text.empty() || l.width == 0; }
bool message_passed_over(const MsgInplace &m) { return m.patched || m.text.empty() || m.src.empty(); }
bool separator_passed_over(const MsgSep &s) { return s.done; }

}  // namespace

void glyph_labels_pass(uint8_t *ram) { run_pass(ram, g_glyph_labels, g_glyph_pending, label_passed_over, patch_label); }
void msg_inplace_pass(uint8_t *ram) {
    run_pass(ram, g_msg_inplace, g_msg_inplace_pending, message_passed_over, patch_message);
}
void msg_sep_pass(uint8_t *ram) {
    run_pass(ram, g_msg_seps, g_msg_sep_pending, separator_passed_over, patch_separator);
}

}  // namespace xlate
