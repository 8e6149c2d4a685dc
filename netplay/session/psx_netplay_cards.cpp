// The memory-card sync of a match: before the first tick the host offers the
// checksum of its two cards; a guest whose cards differ receives the host's
// and plays with them (in its sandbox). The barrier admits no tick before.
#include <cstring>

#include "devices/sio/memcard.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"

namespace {

constexpr uint8_t kKindCards = 2;
constexpr uint32_t kCardsBlob = 4 + 2 * MEMCARD_BYTES;  // 262,148 bytes

// Present flags, then card 1 and card 2 (an absent card's image is zero).
uint8_t s_blob[kCardsBlob];

bool build_cards_blob() {
    std::memset(s_blob, 0, sizeof s_blob);
    for (int slot = 0; slot < 2; slot++) {
        if (!memcard_is_present(slot)) continue;
        if (memcard_export_raw(slot, s_blob + 4 + slot * MEMCARD_BYTES) != 0) return false;
        s_blob[slot] = 1;
    }
    return true;
}

void cards_done() {
    g_np.mc_synced = 1;
    g_np.sync_state = 0;
}

// A guest takes the host's cards; false leaves the sync open (the barrier
// stays closed and the front end's stall limit ends the match).
bool import_cards(const uint8_t *data, uint32_t size) {
    if (size < kCardsBlob) return false;
    for (int slot = 0; slot < 2; slot++)
        if (data[slot] && memcard_import_raw(slot, data + 4 + slot * MEMCARD_BYTES) != 0) return false;
    return true;
}

}  // namespace

// The host offers its cards once the session runs.
void np_cards_host_step(VLoxSession *s) {
    if (g_np.local_seat != 0 || g_np.mc_synced || g_np.mc_probe_sent || g_np.sync_state != 0) return;
    if (vlox_session_state_busy(s) || vlox_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) return;
    g_np.mc_probe_sent = 1;
    if (!build_cards_blob() ||
        vlox_session_state_probe(s, kKindCards, 0, kCardsBlob, vlox_checksum(s_blob, kCardsBlob)) != 0) {
        cards_done();  // nothing to compare with: each side keeps its own
        return;
    }
    g_np.sync_state = 1;
}

// The host's probe answered: equal cards, or send them.
void np_cards_on_reply(VLoxSession *s, uint32_t accept) {
    vlox_session_state_probe_finish(s);
    if (accept || !build_cards_blob() || vlox_session_state_begin(s, kKindCards, 0, s_blob, kCardsBlob) != 0) {
        cards_done();
        return;
    }
    g_np.sync_state = 2;
}

// A guest compares the host's checksum with its own cards.
void np_cards_on_probe(VLoxSession *s, uint32_t size, uint32_t checksum) {
    const bool same = build_cards_blob() && size == kCardsBlob && checksum == vlox_checksum(s_blob, kCardsBlob);
    vlox_session_state_probe_reply(s, same ? 1 : 0);
    if (same) g_np.mc_synced = 1;
}

// A completed card transfer: the guest imports, the host is done sending.
void np_cards_on_blob(VLoxSession *s, const uint8_t *data, uint32_t size) {
    if (g_np.local_seat != 0 && !import_cards(data, size)) {
        vlox_session_state_finish(s, 0);
        g_np.sync_state = 0;
        return;
    }
    vlox_session_state_finish(s, 0);
    cards_done();
    g_np.admitted = 0;
}
