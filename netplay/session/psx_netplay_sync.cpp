// The synchronised exchanges of a match on the session's probe and transfer
// channels, run from the pump: only the host starts one, guests answer. The
// media keyframe probe's reply is the rollback coordinator's to take.
#include <cstdio>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/transport/vlox_session.h"
#include "state/rollback/psx_netplay_rb.h"

namespace {

constexpr uint8_t kKindCards = 2, kKindMediaKeyframe = 3;

// The rollback coordinator's media keyframe offer: the guest compares it with
// its own.
void answer_media_keyframe(VLoxSession *s, uint32_t size, uint32_t checksum) {
    const int match = psx_netplay_rb_media_kf_probe_match(size, checksum);
    std::printf("psxtovrel: netplay MEDIA-KF probe \u2014 %s (size=%u crc=%08x)\n", match ? "match" : "miss", size,
                checksum);
    vlox_session_state_probe_reply(s, match ? 1 : 0);
}

// The states in which the host waits for the reply to its own probe.
bool host_exchange_waits(int state) { return state == 1 || state == 3 || state == 4 || state == 6 || state == 9; }

}  // namespace

void np_sync_steps() {
    VLoxSession *s = g_np.session;
    if (!s || !vlox_session_is_running(s)) return;
    uint8_t kind = 0, slot = 0;
    uint32_t size = 0, checksum = 0, accept = 0;
    if (vlox_session_state_probe_pending(s, &kind, &slot, &size, &checksum)) {
        if (kind == kKindCards)
            np_cards_on_probe(s, size, checksum);
        else if (kind == kKindMediaKeyframe)
            answer_media_keyframe(s, size, checksum);
        else if (!np_savesync_on_probe(s, kind, slot, size, checksum))
            vlox_session_state_probe_reply(s, 0);  // an exchange this build does not take part in
    }
    if (host_exchange_waits(g_np.sync_state) && vlox_session_state_probe_take_reply(s, &accept))
        np_savesync_on_reply(s, accept);
    const uint8_t *data = nullptr;
    if (vlox_session_state_take_ready(s, &kind, &slot, &data, &size)) {
        if (!data) {
            vlox_session_state_finish(s, 0);
            g_np.sync_state = 0;
        } else if (kind == kKindCards) {
            np_cards_on_blob(s, data, size);
        } else if (kind == kKindMediaKeyframe) {
            psx_netplay_rb_media_kf_on_ready(data, size);
            vlox_session_state_finish(s, 0);
        } else if (!np_savesync_on_blob(s, kind, slot, data, size)) {
            vlox_session_state_finish(s, 0);
        }
    }
    np_savesync_step(s);
    np_cards_host_step(s);
}
