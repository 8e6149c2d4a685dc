// Savestate requests and their status: recorded here, carried out by
// savestate_poll at the next interrupt safe point.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/session/psx_netplay.h"
#include "runtime/scheduler/psx_scheduler.h"
#include "state/savestate/savestate.h"
#include "state/savestate/savestate_internal.h"

// Keeps one shared record of savestate requests and their outcome. The request functions run their
// refusal checks first and change the record only when all have passed; savestate_poll later
// clears the pending field, does the work and sets the outcome flags, which the take functions
// hand out. A blob load works on a malloc'd copy that the record owns until the executor, a
// replacement or a reset frees it.
SavestateRequests s_ss_req;

namespace {

// The player's own requests are refused during netplay: the session front
// synchronises saves and loads through the protocol requests.
bool netplay_refuses() {
    if (!psx_netplay_active()) return false;
    if (psx_netplay_is_host())
        std::fprintf(stderr, "savestate: during netplay use host Shift+F / F (synced path)\n");
    else
        std::fprintf(stderr, "savestate: netplay guest cannot save/load (host-only)\n");
    return true;
}

bool usable_request(int slot) {
    if (!s_savestate.configured) {
        std::fprintf(stderr, "savestate: not configured\n");
        return false;
    }
    return savestate_slot_valid(slot);  // other slots are refused silently
}

bool hle_scheduler_or_say() {
    if (psx_hle_scheduler_enabled()) return true;
    std::fprintf(stderr,
                 "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load states.\n");
    return false;
}

void drop_staged_blob() {
    std::free(s_ss_req.load_blob);
    s_ss_req.load_blob = nullptr;
    s_ss_req.load_blob_len = 0;
}

// A later request replaces the slot of a save not yet served. A save and a load can be pending
// together; the poll then serves the save first.
int record_save(int slot) {
    SavestateRequests &r = s_ss_req;
    r.save_pending = slot;
    r.save_failed = 0;
    r.last_save_pc = 0;
    // -1 matches no slot, so the next poll without a safe resume PC starts a fresh wait, even when
    // the same slot was already waiting.
    r.save_defer_slot = -1;
    r.save_defer_t0 = 0;
    r.status_pending = 1;
    r.status_last_load = 0;
    r.status_last_slot = slot;
    return 1;
}

int record_load(int slot) {
    SavestateRequests &r = s_ss_req;
    r.load_pending = slot;
    // Old outcome flags are cleared here, so that a later take reports this load and not an
    // earlier one.
    r.load_failed = 0;
    r.load_completed = 0;
    r.status_pending = 1;
    r.status_last_load = 1;
    r.status_last_slot = slot;
    return 1;
}

}  // namespace

int savestate_request_save(int slot) {
    if (netplay_refuses() || !usable_request(slot)) return 0;
    return record_save(slot);
}

int savestate_request_load(int slot) {
    if (netplay_refuses() || !usable_request(slot) || !hle_scheduler_or_say()) return 0;
    return record_load(slot);
}

int savestate_request_save_protocol(int slot) {
    if (!usable_request(slot)) return 0;
    return record_save(slot);
}

int savestate_request_load_protocol(int slot) {
    if (!usable_request(slot) || !hle_scheduler_or_say()) return 0;
    // The executor prefers a staged blob to the slot file, so one left here would be restored in
    // place of this slot.
    drop_staged_blob();
    return record_load(slot);
}

int savestate_request_load_blob_protocol(const uint8_t *blob, size_t length) {
    if (!s_savestate.configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!blob || length < 1 || length > kSavestateBlobMaxBytes) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        return 0;
    }
    auto *copy = static_cast<uint8_t *>(std::malloc(length));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", length);
        return 0;
    }
    std::memcpy(copy, blob, length);
    // The old blob goes only once the new copy exists: a failed malloc leaves an earlier staged
    // load as it was.
    drop_staged_blob();
    SavestateRequests &r = s_ss_req;
    r.load_blob = copy;
    r.load_blob_len = length;
    r.load_failed = 0;
    r.load_completed = 0;
    // Slot 0 only marks a load as pending; the non-null load_blob makes the executor restore the
    // blob and not the file of slot 0.
    r.load_pending = 0;
    return 1;
}

int savestate_pending() { return s_ss_req.save_pending >= 0 || s_ss_req.load_pending >= 0; }

namespace {
// Reading clears the flag, so each outcome is reported to one caller once.
int take(int &flag) {
    const int v = flag;
    flag = 0;
    return v;
}
}  // namespace

int savestate_take_load_completed() { return take(s_ss_req.load_completed); }
int savestate_take_load_failed() { return take(s_ss_req.load_failed); }
int savestate_take_save_failed() { return take(s_ss_req.save_failed); }
uint32_t savestate_last_save_pc() { return s_ss_req.last_save_pc; }
uint32_t savestate_status_generation() { return s_ss_req.status_generation; }

int savestate_status_json(char *buffer, size_t size) {
    if (!buffer || !size) return 0;
    const SavestateRequests &r = s_ss_req;
    const int n = std::snprintf(buffer, size,
                                "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d",
                                r.status_generation, r.status_pending, r.status_last_ok,
                                r.status_last_load ? "load" : "save", r.status_last_slot);
    // snprintf returns the length the whole text needs without its terminator, so n equal to size
    // already means a cut text.
    if (n < 0 || size_t(n) >= size) {
        buffer[0] = 0;
        return 0;
    }
    return n;
}

void savestate_reset() {
    // Must come before the record is overwritten, which would lose the only pointer to the blob.
    drop_staged_blob();
    s_ss_req = SavestateRequests{};
    s_savestate = SavestateConfig{};
}
