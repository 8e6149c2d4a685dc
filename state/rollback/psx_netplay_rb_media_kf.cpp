// Media keyframes: an episode that touches a movie replays from one state on
// every machine although their own snapshots of the load tick may differ.
// The host probes the peer with the size and checksum of its snapshot; on a
// match each side installs its own, on a miss the host's blob is transferred
// and the peer installs it as the pin. A blob from a peer is untrusted: its
// header (and CRC when present) is checked before it is installed, and the
// load refuses it whole, leaving the machine unchanged, when its sections do
// not hold. Also the keyframe stream of platform divergence mode.
#include <cstdlib>
#include <cstring>

#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "state/blob/machine_blob.h"
#include "state/kyt/kyt_hash_confirm.h"
#include "state/rollback/psx_netplay_rb_episode.h"
#include "state/rollback/psx_netplay_rb_media.h"
#include "state/rollback/psx_netplay_rb_snapshots.h"
#include "state/rollback/snap_ring.h"
#include "state/vlox/vlox_rollback.h"

namespace {

// Upper bound that header_fits puts on a keyframe, checked before the parser sees the bytes: 8 <<
// 20 is 8388608 bytes, and a blob of exactly that size still passes.
constexpr size_t kMaxKeyframeBytes = size_t(8) << 20;
// Sim ticks between two looks of the keyframe stream: a look at sim 1000 puts the next one at
// 1016.
constexpr uint32_t kStreamTicks = 16;
// Stream begins allowed in a row for a fork that stays at the same place; the next one accepts the
// fork instead.
constexpr uint32_t kStreamCap = 6;

// The caller owns the malloc'd copy; null when the allocation fails.
uint8_t *copy_of(const uint8_t *blob, size_t size) {
    auto *copy = static_cast<uint8_t *>(std::malloc(size));
    if (copy) std::memcpy(copy, blob, size);
    return copy;
}

// With no seat slot bound this machine counts as the host.
bool host_seat() {
    const int32_t *local = rb_binding().slots.local_seat;
    return !local || *local == 0;
}

bool transfer_idle(VLoxSession *session) {
    VLoxSessionStats stats{};
    vlox_session_get_stats(session, &stats);
    return !stats.transfer_active;
}

// The header check against this machine's BIOS and entry PC; false with the reasons.
bool header_fits(const uint8_t *blob, size_t size, char *why, size_t why_size) {
    const RbBinding &bind = rb_binding();
    why[0] = 0;
    // The size is refused first, so an oversized blob never reaches the header parser.
    if (size > kMaxKeyframeBytes) {
        std::snprintf(why, why_size, "size %zu above %zu", size, kMaxKeyframeBytes);
        return false;
    }
    // An unbound slot is passed on as 0. The host step refuses zeros itself before it gets here.
    const uint32_t bios = bind.slots.bios_id ? *bind.slots.bios_id : 0,
                   entry = bind.slots.entry_pc ? *bind.slots.entry_pc : 0;
    if (boot_state_check_buffer(blob, size, bios, entry, why, why_size)) return true;
    // The callers print the reason, so a check that fails without giving one still leaves text in
    // the buffer.
    if (!why[0]) std::snprintf(why, why_size, "unknown");
    return false;
}

// The probe answered: use the local snapshot, or send it.
void take_probe_reply(VLoxSession *session, uint32_t load, const uint8_t *blob, size_t size) {
    RbKeyframe &keyframe = rb_keyframe();
    RbMediaCrcRing &media_crc = rb_media_crc();
    uint32_t accept = 0;
    // No answer yet: the probe stays armed and the next host step asks again.
    if (!vlox_session_state_probe_take_reply(session, &accept)) return;
    vlox_session_state_probe_finish(session);
    if (accept) {
        // The peer holds the same bytes, so nothing is sent. The match mark moves only once the
        // local snapshot is installed, and it never moves back.
        if (!rb_media_kf_seal_local(load)) return;
        if (media_crc.peer_match_through < load) media_crc.peer_match_through = load;
        rb_log("psxtovrel: rb MEDIA-KF hash match load=%u — local pin sealed", load);
        return;
    }
    if (vlox_session_state_begin(session, kRbKeyframeKind, 0, blob, uint32_t(size)) != 0) {
        rb_log("psxtovrel: rb MEDIA-KF begin FAILED load=%u", load);
        // Disarming makes the next host step send a fresh probe, so a transfer that could not
        // start is tried again from the beginning.
        keyframe.host_armed = 0;
        return;
    }
    keyframe.sending = 1;
    // The host replays from the very bytes it is sending, so it pins them now. That sets ready,
    // which ends the host step's work for this episode.
    rb_media_kf_seal_local(load);
    rb_log("psxtovrel: rb MEDIA-KF transfer start load=%u bytes=%zu", load, size);
}

void record_media_entry(const RbMediaCrc &entry) {
    RbMediaCrcRing &media_crc = rb_media_crc();
    const uint32_t tick = entry.tick;
    // Searches from the newest entry back, so a tick appears once and recording it again replaces
    // its entry in place. Adding kRbMediaCrc keeps the index from going negative: head 0 and k 1
    // give slot 31.
    for (int k = 1; k <= media_crc.n; k++) {
        RbMediaCrc &e = media_crc.entries[(media_crc.head - k + kRbMediaCrc) % kRbMediaCrc];
        if (e.tick == tick) {
            e = entry;
            return;
        }
    }
    media_crc.entries[media_crc.head] = entry;
    media_crc.head = (media_crc.head + 1) % kRbMediaCrc;
    // Once n reaches 32 the ring is full and each new tick overwrites the oldest entry.
    if (media_crc.n < kRbMediaCrc) media_crc.n++;
}

}  // namespace

void rb_record_media_crc(uint32_t tick, uint32_t size, uint32_t checksum) {
    record_media_entry({tick, size, checksum, true});
}

void rb_record_media_snap(uint32_t tick, uint32_t size) { record_media_entry({tick, size, 0, false}); }

bool rb_install_media_kf_bytes(uint32_t tick, const uint8_t *blob, size_t size) {
    RbPin &pin = rb_pin();
    if (!blob || !size) return false;
    // Both copies are taken before the pin is freed or the ring is written, because blob may point
    // into the ring's own snapshot of this tick, which the store below can replace.
    uint8_t *pin_copy = copy_of(blob, size);
    uint8_t *ring_copy = pin_copy ? copy_of(blob, size) : nullptr;
    rb_free_pin();
    if (!pin_copy || !ring_copy) {
        // The ring copy is only tried after the pin copy succeeded, so on failure the pin copy is
        // the only one that can need freeing.
        std::free(pin_copy);
        return false;
    }
    pin.data = pin_copy;
    pin.size = size;
    pin.tick = tick;
    pin.valid = 1;
    // The ring owns its copy once it accepts it; a refused copy is freed here. The install still
    // counts, since the pin alone can serve the load.
    if (!kyt_snap_ring_store(rb_binding().snaps, tick, ring_copy, size)) std::free(ring_copy);
    rb_keyframe().ready = 1;
    return true;
}

bool rb_media_kf_seal_local(uint32_t tick) {
    uint64_t size = 0;
    const uint8_t *blob = kyt_snap_ring_peek(rb_binding().snaps, tick, &size);
    return blob && rb_install_media_kf_bytes(tick, blob, size_t(size));
}

int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum) {
    const RbBinding &bind = rb_binding();
    RbMediaCrcRing &media_crc = rb_media_crc();
    if (!rb_keyframe().episode || !bind.rb || !bind.snaps) return 0;
    const uint32_t load = vlox_rb_get_load_tick(bind.rb);
    uint64_t have = 0;
    const uint8_t *blob = kyt_snap_ring_peek(bind.snaps, load, &have);
    // The cheap size comparison comes first, so the whole blob is hashed only when the sizes
    // agree. Returning 0 means this machine cannot use its own snapshot.
    if (!blob || have != size || vlox_checksum(blob, size_t(have)) != checksum) return 0;
    if (load && size) rb_record_media_crc(load, size, checksum);
    if (!rb_install_media_kf_bytes(load, blob, size_t(have))) return 0;
    if (media_crc.peer_match_through < load) media_crc.peer_match_through = load;
    return 1;
}

void psx_netplay_rb_media_kf_on_ready(const uint8_t *data, size_t size) {
    const RbBinding &bind = rb_binding();
    RbKeyframe &keyframe = rb_keyframe();
    if (!keyframe.episode || !bind.rb) return;
    const uint32_t load = vlox_rb_get_load_tick(bind.rb);
    // With data, the received blob is checked and then pinned; without data, the machine pins its
    // own snapshot of the load tick. A keyframe that is already ready is left alone.
    if (!keyframe.ready && data) {
        char why[256];
        // The check must precede the install, because installing sets ready and the pending load
        // then goes ahead from the pin.
        if (!header_fits(data, size, why, sizeof why)) {
            rb_log("psxtovrel: rb MEDIA-KF install reject load=%u bytes=%zu — %s", load, size, why);
            keyframe.sending = 0;
            abort_episode("MEDIA-KF install integrity reject");
            return;
        }
        if (!rb_install_media_kf_bytes(load, data, size)) {
            rb_log("psxtovrel: rb MEDIA-KF install FAILED load=%u bytes=%zu", load, size);
            return;
        }
        rb_log("psxtovrel: rb MEDIA-KF installed load=%u bytes=%zu", load, size);
    } else if (!keyframe.ready) {
        rb_media_kf_seal_local(load);
    }
    keyframe.sending = 0;
}

int psx_netplay_rb_media_kf_busy() {
    const RbKeyframe &keyframe = rb_keyframe();
    // The pending load waits on this same condition before it restores the snapshot.
    return keyframe.episode && !keyframe.ready ? 1 : 0;
}

void rb_media_kf_host_step() {
    const RbBinding &bind = rb_binding();
    RbKeyframe &keyframe = rb_keyframe();
    VLoxSession *session = rb_session();
    // This step is called repeatedly and advances one stage at a time: probe, wait for the reply,
    // then pin or send. Once ready is set it does nothing more.
    if (!keyframe.episode || !bind.rb || !vlox_rb_is_active(bind.rb) || keyframe.ready || !session || !host_seat())
        return;
    // A transfer already under way for something else delays the probe; the keyframe's own
    // transfer, marked by sending, does not.
    if (!keyframe.sending && !transfer_idle(session)) return;
    const uint32_t load = vlox_rb_get_load_tick(bind.rb);
    uint64_t size64 = 0;
    const uint8_t *blob = kyt_snap_ring_peek(bind.snaps, load, &size64);
    const size_t size = size_t(size64);
    if (!blob) {
        if (rb_once(RbOnce::media_kf_no_snap, load)) rb_log("psxtovrel: rb MEDIA-KF host — no snap at load=%u", load);
        return;
    }
    const uint32_t bios = bind.slots.bios_id ? *bind.slots.bios_id : 0,
                   entry = bind.slots.entry_pc ? *bind.slots.entry_pc : 0;
    if (!bios || !entry) {
        rb_log("psxtovrel: rb MEDIA-KF host — integrity unset (bios=%08x entry=%08x)", bios, entry);
        return abort_episode("MEDIA-KF integrity unset");
    }
    char why[256];
    // The host holds its own snapshot to the same check the receiver applies, before offering it.
    if (!header_fits(blob, size, why, sizeof why)) {
        rb_log("psxtovrel: rb MEDIA-KF host — snap reject load=%u — %s", load, why);
        return abort_episode("MEDIA-KF snap integrity reject");
    }
    if (!keyframe.host_armed) {
        const uint32_t crc = vlox_checksum(blob, size);
        // A probe that could not be sent leaves host_armed clear, so the next step tries again.
        if (vlox_session_state_probe(session, kRbKeyframeKind, 0, uint32_t(size), crc) != 0) return;
        keyframe.host_armed = 1;
        rb_log("psxtovrel: rb MEDIA-KF probe load=%u bytes=%zu crc=%08x", load, size, crc);
        return;
    }
    if (!keyframe.sending) take_probe_reply(session, load, blob, size);
}

void rb_platform_kf_stream_step() {
    const RbBinding &bind = rb_binding();
    RbHeal &heal = rb_heal();
    RbPlatform &platform = rb_platform();
    VLoxSession *session = rb_session();
    // Streaming starts a new episode, so it waits until no episode is active and the transport is
    // idle, and only the host does it.
    if (!(platform.nondet || rb_fmv().unmatched_desync) || !rb_fmv_media_kf() || !session || !bind.rb ||
        vlox_rb_is_active(bind.rb) || !transfer_idle(session) || !host_seat())
        return;
    const uint32_t live = rb_sim_tick();
    if (live < platform.kf_next_sim) return;
    uint32_t fork = 0, local = 0, peer = 0;
    // With hash confirmation bound and no mismatch pending there is nothing to heal, so the next
    // look is 16 ticks later. Without it, fork stays 0 and the live tick is used below.
    if (bind.slots.hash_confirm && !kyt_hc_peek_mismatch(bind.slots.hash_confirm, &fork, &local, &peer)) {
        platform.kf_next_sim = live + kStreamTicks;
        return;
    }
    // Zero means no fork in the fields compared below, so at sim 0 the fork becomes 1.
    if (!fork) fork = live ? live : 1;
    if (platform.accepted_fork && platform.accepted_fork == fork) {
        platform.kf_next_sim = live + kStreamTicks;
        return;
    }
    uint32_t mismatch = fork;
    const uint32_t keep = platform.keep_tick;
    // The fork has not moved since the last heal: it is the recorded fork tick or the one right
    // after keep_tick. With keep_tick 500, fork 501 and live 620, the rewind is aimed at 620
    // instead of 501.
    if ((heal.fork_tick && fork == heal.fork_tick) || (keep && fork == keep + 1)) {
        if (fork < live) {
            rb_log("psxtovrel: rb §115 KF stream ride host tip fork=%u→%u sim=%u (stale tip+1)", fork, live, live);
            mismatch = live;
        }
        // The count rises before the test, so six such passes begin an episode and the seventh
        // accepts the fork.
        if (++platform.kf_stream_count > kStreamCap) {
            rb_log("psxtovrel: rb §115 KF stream CAP fork=%u count=%u sim=%u — accept platform tip+1", fork,
                   platform.kf_stream_count, live);
            // Accepts through the later of keep_tick and live - 1, so 619 for keep_tick 500 and
            // live 620. At live 0 the first branch is taken, so the subtraction cannot wrap.
            rb_post_fmv_platform_accept(keep >= live ? keep : live - 1, fork, "KF stream limit at stale tip+1");
            return;
        }
    } else {
        // A fork somewhere else is a new problem and gets the full allowance again.
        platform.kf_stream_count = 0;
    }
    // Must be set before the rewind begins, since it marks the next begin as a heal.
    heal.request = 1;
    heal.loop_count = 0;
    platform.kf_next_sim = live + kStreamTicks;
    rb_log("psxtovrel: rb §114 KF stream begin fork=%u stream_mm=%u sim=%u (platform nondet; stream=%u)", fork,
           mismatch, live, platform.kf_stream_count);
    // An unbound seat count is taken as two seats.
    const int32_t seats = bind.slots.seat_count ? *bind.slots.seat_count : 2;
    psx_netplay_rb_begin_rewind(mismatch, seats > 1 ? 1 : 0);
}
