// Synchronised savestates of a match: the host asks, every peer writes or
// loads the same slot at the same tick, and the slot files are compared by
// checksum (the host's travels to a guest whose file differs; a guest keeps
// it in its sandbox). Runs from the pump on the session's probe and transfer
// channels; the barrier holds the ticks while an exchange needs it.
#include <cstdio>
#include <cstdlib>

#include "netplay/session/psx_netplay.h"
#include "netplay/session/psx_netplay_front.h"
#include "netplay/session/psx_netplay_pad.h"
#include "netplay/transport/vlox_protocol.h"
#include "netplay/transport/vlox_session.h"
#include "state/rollback/psx_netplay_rb.h"
#include "state/savestate/savestate.h"

namespace {

// Slots run from 0 to 11; the key named in the load message is slot + 1, so slot 11 is F12.
constexpr int kLastSlot = 11;
// Sent as the value of a load probe whose size is 0, which tells the guest that the host has
// applied its load. With a nonzero size the value is a checksum instead.
constexpr uint32_t kReadyValue = 0x4C4F4144;  // "LOAD"

// A slot file read whole; freed with the object.
struct SlotFile {
    uint8_t *data = nullptr;
    size_t size = 0;
    // A failed read resets both fields, so ok() is false and the destructor frees null, which does
    // nothing.
    explicit SlotFile(int slot) {
        if (!savestate_read_slot(slot, &data, &size)) data = nullptr, size = 0;
    }
    ~SlotFile() { std::free(data); }
    // A copy would free the same buffer a second time.
    SlotFile(const SlotFile &) = delete;
    SlotFile &operator=(const SlotFile &) = delete;
    // An empty file counts as unreadable. Test this before checksum() or before using data.
    bool ok() const { return data && size; }
    uint32_t checksum() const { return vlox_checksum(data, size); }
};

// Set by host_reply in state 3 and awaited by save_step before the hash probe; cleared whenever an
// exchange starts or ends, so an old answer can't release a new save.
bool guest_coord_replied;  // the host saw the guest's answer to its coordination probe

const char *side() { return g_np.local_seat == 0 ? "host" : "guest"; }

// Returns to idle. The sync_state values used here are 0 idle, 3 save armed, 4 host awaiting the
// save hash answer, 5 save transfer, 6 host awaiting the load hash answer, 7 load transfer, 8 load
// being applied and 9 applied and waiting for the peer. Any value but 0 keeps
// psx_netplay_in_load_barrier() true and makes new requests ignored.
void finish_exchange() {
    g_np.sync_state = 0;
    g_np.save_staged = g_np.save_acked = 0;
    guest_coord_replied = false;
}

void abandon(VLoxSession *s) {
    vlox_session_state_finish(s, 0);
    finish_exchange();
}

void save_succeeded() {
    finish_exchange();
    if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay save complete");
}

// Call only after the savestate load request was accepted, since state 8 does nothing but wait for
// that load's result. Clearing load_committed lets commit_load_sync run once for this load, and
// dropping the staged and live pads keeps input from before the load out of the restarted session.
void enter_load_applying(int slot) {
    g_np.sync_state = 8;
    g_np.sync_slot = slot;
    g_np.load_ready_local = g_np.load_ready_peer = g_np.load_committed = 0;
    g_np.admitted = 0;
    g_np.tick_latched = 0;
    g_np.staged_set = g_np.live_set = 0;
    np_starvation_reset();
}

// Only the host speaks here: its size 0 probe asks whether the guest is ready too. The guest stays
// in state 9 until that probe reaches guest_load_probe.
void enter_load_ready() {
    g_np.sync_state = 9;
    g_np.load_ready_local = 1;
    if (g_np.local_seat != 0) {
        std::printf("psxtovrel: netplay guest load slot=%d \u2014 applied, waiting for host\u2026\n", g_np.sync_slot);
        return;
    }
    if (vlox_session_state_probe(g_np.session, 1, uint8_t(g_np.sync_slot), 0, kReadyValue) != 0) {
        std::printf("psxtovrel: netplay load slot=%d \u2014 ready probe failed\n", g_np.sync_slot);
        finish_exchange();
        vlox_session_set_input_send_suppress(g_np.session, 0);
        return;
    }
    std::printf("psxtovrel: netplay load slot=%d \u2014 applied, waiting for guest\u2026\n", g_np.sync_slot);
}

// Once per load: the session starts over at tick 0 with this side's pad in
// its delay window, and the digest rings are cleared.
void commit_load_sync() {
    // A repeated ready probe reaches this again; without the check it would throw the session back
    // to tick 0 a second time.
    if (g_np.load_committed) return;
    VLoxSession *s = g_np.session;
    // Input sending is still suppressed when this returns; in this code only the failure paths of
    // a load lift it.
    vlox_session_set_input_send_suppress(s, 1);
    vlox_session_hard_resync(s);
    // enter_load_applying dropped the earlier pad, so a staged one here was set since then;
    // otherwise the idle pad fills the window.
    PsxNetPad pad = g_np.staged_set ? g_np.staged : kNpIdlePad;
    psx_netplay_normalize_pad(&pad);
    uint8_t bytes[8];
    np_pad_to_bytes(&pad, bytes);
    vlox_session_prime_delay_inputs(s, bytes, sizeof bytes);
    // The normalised pad is stored back, so the staged pad and the primed bytes agree.
    g_np.staged = pad;
    g_np.staged_set = 1;
    // Tick numbers start over, so digests kept from before the load would be matched against new
    // ticks with the same numbers.
    kyt_hc_reset(&g_np.hc);
    np_commit_bookkeeping_reset();
    g_np.load_committed = 1;
    g_np.admitted = 0;
    if (g_np.rollback) psx_netplay_rb_clear_fmv_desync_hold("netplay load sync");
}

// --- the guest's answers to the host's probes ---

void guest_save_probe(VLoxSession *s, uint8_t slot, uint32_t size, uint32_t value) {
    if (size == 0) {
        // A repeat while armed is dropped; handling it would clear save_staged and write the slot
        // again.
        if (g_np.sync_state == 3) return;
        g_np.sync_state = 3;
        g_np.sync_slot = slot;
        g_np.sync_target = value;
        g_np.save_staged = g_np.save_acked = 0;
        std::printf("psxtovrel: netplay guest save slot=%u \u2014 armed target sim=%u\n", slot, value);
        return;
    }
    // Taken in any state, so a guest whose own write failed and went idle still gets here, finds
    // no match and asks for the host's file.
    const SlotFile mine(slot);
    if (mine.ok() && mine.size == size && mine.checksum() == value) {
        vlox_session_state_probe_reply(s, 1);
        finish_exchange();
        std::printf("psxtovrel: netplay guest save slot=%u \u2014 hashes match, skip transfer\n", slot);
        return;
    }
    // The refusal makes the host start its transfer, and state 5 waits for the blob that save_blob
    // will write.
    vlox_session_state_probe_reply(s, 0);
    g_np.sync_state = 5;
    g_np.sync_slot = slot;
}

void guest_load_probe(VLoxSession *s, uint8_t slot, uint32_t size, uint32_t value) {
    if (size == 0) {  // the host applied its load and is ready
        if (value != kReadyValue) {
            vlox_session_state_probe_reply(s, 0);
            return;
        }
        if (g_np.sync_state == 8) {
            // No reply is sent while the load is pending, so the host isn't told the guest is
            // ready too early.
            if (savestate_pending()) return;  // answered once this side's load is applied
            // load_applying_step takes the same completion; whichever runs first moves the guest
            // to state 9, and the other then finds the state changed.
            if (!savestate_take_load_completed()) return;
            enter_load_ready();
        }
        if (g_np.sync_state != 9) return;
        // The session is reset only after the answer went out. If sending fails, state 9 is kept
        // and a later probe can try again.
        if (vlox_session_state_probe_reply(s, 1) != 0) return;
        commit_load_sync();
        if (!g_np.load_ready_peer) {
            g_np.load_ready_peer = 1;
            std::printf("psxtovrel: netplay load slot=%u \u2014 ready acked, waiting lockstep\u2026\n", slot);
        }
        return;
    }
    // This side's load is already under way, so another hash probe must not start a second one.
    if (g_np.sync_state == 8 || g_np.sync_state == 9) return;
    const SlotFile mine(slot);
    char reason[192] = "";
    if (mine.ok() && mine.size == size && mine.checksum() == value) {
        // Equal bytes are not enough: the state must also be loadable here and the request
        // accepted. If either fails, control falls through to the refusal below and the host sends
        // its copy.
        if (savestate_slot_compatible(slot, reason, sizeof reason) && savestate_request_load_protocol(slot)) {
            vlox_session_state_probe_reply(s, 1);
            enter_load_applying(slot);
            std::printf("psxtovrel: netplay guest load slot=%u \u2014 hashes match, applying\u2026\n", slot);
            return;
        }
        std::printf(
            "psxtovrel: netplay guest load slot=%u \u2014 hash matched but unloadable (%s); requesting transfer\n",
            slot, reason[0] ? reason : "incompatible");
    } else {
        std::printf("psxtovrel: netplay guest load slot=%u \u2014 hash miss, waiting for transfer\u2026\n", slot);
    }
    // Both the mismatch and the unloadable case end here; the 0 moves the host from state 6 into a
    // transfer, and state 7 waits for it.
    vlox_session_state_probe_reply(s, 0);
    g_np.sync_state = 7;
    g_np.sync_slot = slot;
}

// --- the host's side of each exchange on its probe's reply ---

void host_save_hash_reply(VLoxSession *s, uint32_t accept) {
    const int slot = g_np.sync_slot;
    if (accept) {
        std::printf("psxtovrel: netplay save slot=%d \u2014 hashes match, skip transfer\n", slot);
        return save_succeeded();
    }
    const uint32_t pc = savestate_last_save_pc();
    // A save with no resume PC is not sent to the guest.
    if (!pc) {
        std::printf("psxtovrel: netplay save slot=%d \u2014 refusing null-PC transfer\n", slot);
        return finish_exchange();
    }
    const SlotFile mine(slot);
    // The second argument is the kind, 0 for a save and 1 for a load, and a nonzero result means
    // the transfer did not start.
    if (!mine.ok() || vlox_session_state_begin(s, 0, uint8_t(slot), mine.data, uint32_t(mine.size)) != 0) {
        std::printf("psxtovrel: netplay save slot=%d \u2014 transfer begin failed\n", slot);
        return finish_exchange();
    }
    std::printf("psxtovrel: netplay save slot=%d \u2014 transferring %zu bytes to guest (pc=0x%08X)\n", slot, mine.size,
                pc);
    g_np.sync_state = 5;
}

// When the guest accepted, it is already applying its own copy, so the host requests its load now.
// Otherwise the host sends the file first and loads only when load_blob reports the transfer
// complete.
void host_load_reply(VLoxSession *s, uint32_t accept) {
    const int slot = g_np.sync_slot;
    if (accept) {
        if (!savestate_request_load_protocol(slot)) return finish_exchange();
        enter_load_applying(slot);
        std::printf("psxtovrel: netplay load slot=%d \u2014 hashes match, applying\u2026\n", slot);
        return;
    }
    const SlotFile mine(slot);
    if (!mine.ok() || vlox_session_state_begin(s, 1, uint8_t(slot), mine.data, uint32_t(mine.size)) != 0)
        return finish_exchange();
    std::printf("psxtovrel: netplay load slot=%d \u2014 transferring %zu bytes\n", slot, mine.size);
    g_np.sync_state = 7;
}

// A reply carries only accept, so sync_state tells which probe it answers. State 1 returns early
// and skips the probe finish below; the other states reach it.
void host_reply(VLoxSession *s, uint32_t accept) {
    switch (g_np.sync_state) {
        case 1: return np_cards_on_reply(s, accept);
        // accept is not looked at: a guest whose write failed replies 0, and the host still goes
        // on to the hash probe, which then finds the files different and leads to a transfer.
        case 3: guest_coord_replied = true; break;
        case 4: host_save_hash_reply(s, accept); break;
        case 6: host_load_reply(s, accept); break;
        // The guest reset its session right after sending this reply; the host does the same here,
        // so both start again from tick 0.
        case 9:
            commit_load_sync();
            g_np.load_ready_peer = 1;
            std::printf("psxtovrel: netplay load slot=%d \u2014 mutual ready, waiting lockstep\u2026\n",
                        g_np.sync_slot);
            break;
        default: break;
    }
    vlox_session_state_probe_finish(s);
}

// --- completed transfers ---

void save_blob(VLoxSession *s, uint8_t slot, const uint8_t *data, uint32_t size) {
    if (g_np.local_seat == 0) {
        std::printf("psxtovrel: netplay save slot=%u \u2014 transfer complete\n", slot);
        vlox_session_state_finish(s, 0);
        return save_succeeded();
    }
    if (!savestate_write_slot(slot, data, size)) {
        std::printf("psxtovrel: netplay guest save slot=%u \u2014 write failed\n", slot);
        return abandon(s);
    }
    // Reads the slot back and compares it with the received bytes, so a short or damaged write
    // ends the exchange instead of counting as synced.
    const SlotFile back(slot);
    if (!back.ok() || back.size != size || back.checksum() != vlox_checksum(data, size)) {
        std::printf("psxtovrel: netplay guest save slot=%u \u2014 post-CRC mismatch\n", slot);
        return abandon(s);
    }
    std::printf("psxtovrel: netplay guest save slot=%u \u2014 synced (%zu bytes)\n", slot, size_t(size));
    vlox_session_state_finish(s, 0);
    save_succeeded();
}

void load_blob(VLoxSession *s, uint8_t slot, const uint8_t *data, uint32_t size) {
    if (g_np.local_seat != 0) {
        // The guest loads from the received bytes, not from disk, so a failed write of the slot
        // below is only logged. A blob that can't be staged abandons the exchange.
        if (!savestate_request_load_blob_protocol(data, size)) {
            std::printf("psxtovrel: netplay guest load slot=%u \u2014 blob stage failed (%zu bytes, sandbox='%s')\n",
                        slot, size_t(size), savestate_dir());
            return abandon(s);
        }
        if (!savestate_write_slot(slot, data, size))
            std::printf(
                "psxtovrel: netplay guest load slot=%u \u2014 sandbox mirror failed (in-memory apply "
                "continues)\n",
                slot);
    } else if (!savestate_request_load_protocol(slot)) {
        return abandon(s);
    }
    vlox_session_state_finish(s, 0);
    enter_load_applying(slot);
    std::printf("psxtovrel: netplay load slot=%u \u2014 applying after transfer\u2026\n", slot);
}

// --- the steps of a running exchange ---

void save_step(VLoxSession *s) {
    const int slot = g_np.sync_slot;
    const bool host = g_np.local_seat == 0;
    // Uses >= so that a step which first sees tick 105 still stages a save meant for 104. If the
    // request is refused, save_staged stays 0 and the next step tries again.
    if (!g_np.save_staged && vlox_session_sim_tick(s) >= g_np.sync_target) {
        if (savestate_request_save_protocol(slot)) {
            g_np.save_staged = 1;
            std::printf("psxtovrel: netplay %s save slot=%d \u2014 staging @ sim=%u (target=%u)\n", side(), slot,
                        vlox_session_sim_tick(s), g_np.sync_target);
        }
        return;
    }
    if (savestate_pending()) return;
    if (savestate_take_save_failed()) {
        if (host) {
            std::printf(
                "psxtovrel: netplay save slot=%d \u2014 local write failed (no safe resume PC) \u2014 aborting\n",
                slot);
        } else {
            // Still answers the coordination probe, or the host would wait in state 3 for a reply.
            vlox_session_state_probe_reply(s, 0);
            std::printf(
                "psxtovrel: netplay guest save slot=%u \u2014 local write failed (no safe resume PC) \u2014 "
                "aborting\n",
                unsigned(slot));
        }
        return finish_exchange();
    }
    if (!g_np.save_staged || !savestate_slot_exists(slot) || !savestate_last_save_pc()) return;
    if (!host) {
        // Answers once; later steps stop here, and state 3 lasts until the hash probe arrives.
        if (g_np.save_acked) return;
        g_np.save_acked = 1;
        vlox_session_state_probe_reply(s, 1);
        std::printf(
            "psxtovrel: netplay guest save slot=%u \u2014 local write done @ target sim pc=0x%08X (frozen until "
            "hash probe)\n",
            unsigned(slot), savestate_last_save_pc());
        return;
    }
    // The guest's file has to be finished before the hashes are compared, so the host waits even
    // when its own write is done.
    if (!guest_coord_replied) return;
    const SlotFile mine(slot);
    if (!mine.ok() || vlox_session_state_probe(s, 0, uint8_t(slot), uint32_t(mine.size), mine.checksum()) != 0) {
        std::printf("psxtovrel: netplay save slot=%d \u2014 hash probe failed\n", slot);
        return finish_exchange();
    }
    std::printf("psxtovrel: netplay save slot=%d \u2014 hash probe (%zu bytes, pc=0x%08X)\n", slot, mine.size,
                savestate_last_save_pc());
    g_np.sync_state = 4;
}

// Waits out the pending load, then handles its one result. Failure drops the handshake flags, lets
// input flow again and leaves load_apply_failed for psx_netplay_consume_load_apply_failed; success
// goes on to the ready handshake.
void load_applying_step(VLoxSession *s) {
    if (savestate_pending()) return;
    if (savestate_take_load_failed()) {
        std::printf(
            "psxtovrel: netplay load slot=%d \u2014 apply failed (incompatible or missing .pst) \u2014 aborting "
            "barrier\n",
            g_np.sync_slot);
        abandon(s);
        g_np.load_ready_local = g_np.load_ready_peer = g_np.load_committed = 0;
        g_np.load_apply_failed = 1;
        vlox_session_set_input_send_suppress(s, 0);
        return;
    }
    if (savestate_take_load_completed()) enter_load_ready();
}

// The exchange is busy: a request now is ignored.
bool busy(VLoxSession *s) {
    // The null outputs ask only whether a received blob is waiting. Requests are also ignored
    // until mc_synced is set.
    return g_np.sync_state != 0 || vlox_session_state_busy(s) ||
           vlox_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr) || !g_np.mc_synced;
}

// For example, -3 becomes 0 and 20 becomes 11.
int clamp_slot(int slot) { return slot < 0 ? 0 : slot > kLastSlot ? kLastSlot : slot; }

}  // namespace

// Returns 1 when the probe kind belongs to savestates, 0 to leave it to the caller. The host sends
// these probes, so it takes none.
int np_savesync_on_probe(VLoxSession *s, uint8_t kind, uint8_t slot, uint32_t size, uint32_t value) {
    if (g_np.local_seat == 0) return 0;
    if (kind == 0)
        guest_save_probe(s, slot, size, value);
    else if (kind == 1)
        guest_load_probe(s, slot, size, value);
    else
        return 0;
    return 1;
}

void np_savesync_on_reply(VLoxSession *s, uint32_t accept) { host_reply(s, accept); }

int np_savesync_on_blob(VLoxSession *s, uint8_t kind, uint8_t slot, const uint8_t *data, uint32_t size) {
    if (kind == 0)
        save_blob(s, slot, data, size);
    else if (kind == 1)
        load_blob(s, slot, data, size);
    else
        return 0;
    return 1;
}

// At most one step runs per call, as save_step leaves the state at 3, 4 or 0, never 8.
void np_savesync_step(VLoxSession *s) {
    if (g_np.sync_state == 3) save_step(s);
    if (g_np.sync_state == 8) load_applying_step(s);
}

void np_savesync_reset() { guest_coord_replied = false; }

int np_load_pending() { return savestate_pending(); }

// Returns 0 only when no match is running. A guest's request, one made while busy and one whose
// probe could not be sent all return 1 and change nothing.
int psx_netplay_request_save(int slot) {
    VLoxSession *s = g_np.session;
    if (!psx_netplay_active() || !vlox_session_is_running(s)) return 0;
    if (g_np.local_seat != 0 || busy(s)) return 1;
    slot = clamp_slot(slot);
    // The target lies ahead so that both sides stage at an agreed tick, not whenever the message
    // arrives: at tick 100 with a delay of 3 it is 105.
    const uint32_t now = vlox_session_sim_tick(s), target = now + uint32_t(psx_netplay_input_delay()) + 2;
    // State is set only after the probe went out, so a failed send leaves the front idle.
    if (vlox_session_state_probe(s, 0, uint8_t(slot), 0, target) != 0) return 1;
    g_np.sync_slot = slot;
    g_np.sync_target = target;
    g_np.sync_state = 3;
    g_np.save_staged = g_np.save_acked = 0;
    guest_coord_replied = false;
    std::printf("psxtovrel: netplay save slot=%d \u2014 coordinating local writes (target sim=%u, now=%u)\u2026\n",
                slot, target, now);
    return 1;
}

int psx_netplay_request_load(int slot) {
    VLoxSession *s = g_np.session;
    if (!psx_netplay_active() || !vlox_session_is_running(s)) return 0;
    if (g_np.local_seat != 0 || busy(s)) return 1;
    slot = clamp_slot(slot);
    char reason[192] = "";
    // Checked before the guest is asked, so a state the host can't load never starts an exchange.
    if (!savestate_slot_compatible(slot, reason, sizeof reason)) {
        std::printf("psxtovrel: netplay load slot=%d refused \u2014 %s (resave with this build: Shift+F%d)\n", slot,
                    reason[0] ? reason : "incompatible", slot + 1);
        return 1;
    }
    const SlotFile mine(slot);
    if (!mine.ok() || vlox_session_state_probe(s, 1, uint8_t(slot), uint32_t(mine.size), mine.checksum()) != 0)
        return 1;
    g_np.sync_slot = slot;
    g_np.sync_state = 6;
    g_np.load_ready_local = 0;
    g_np.load_apply_failed = 0;
    std::printf("psxtovrel: netplay load slot=%d \u2014 hash probe (%zu bytes)\n", slot, mine.size);
    return 1;
}

// True for saves as well as loads, since any nonzero sync_state counts.
int psx_netplay_in_load_barrier() { return psx_netplay_active() && g_np.sync_state != 0; }

// Reading clears the flag, so each failed load is reported once.
int psx_netplay_consume_load_apply_failed() {
    const int failed = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return failed;
}
