/*
 * Compares the facts found about a mounted disc with what a netplay session demands, and stores
 * the verdict and a message in the identity. The tests form one chain, so only the first failure
 * is reported.
 */
#include <cstdio>

#include "disc/identity/disc_identity.h"

namespace PSXTovrelV4 {

namespace {

// The messages are built in a buffer of this size, as the launcher's field is.
constexpr size_t kMessageCap = 160;

}  // namespace

void apply_netplay_disc_expect(DiscIdentity &id, const NetplayDiscExpect &expect) {
    // Assumed to fail; only the last branch, reached when no test objects, sets it back to true.
    id.netplay_ok = false;
    char text[kMessageCap];
    // Comes first because the track count, lead-out and fingerprint mean nothing until the image
    // has been mounted.
    if (!id.toc_mounted) {
        id.netplay_message = "Disc TOC could not be opened for netplay.";
    } else if (expect.require_cue && (id.cue_fallback || !id.via_cue)) {
        id.netplay_message =
            "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.";
    } else if (expect.required_tracks >= 1 && expect.required_tracks != id.track_count) {
        // `snprintf` cuts a longer text to 159 characters plus the terminator.
        snprintf(text, sizeof text,
                 "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                 int(id.track_count), int(expect.required_tracks));
        id.netplay_message = text;
    } else if (expect.check_leadout && expect.required_leadout_lba != id.leadout_lba) {
        snprintf(text, sizeof text, "Disc lead-out LBA %u != required %u.", unsigned(id.leadout_lba),
                 unsigned(expect.required_leadout_lba));
        id.netplay_message = text;
    } else if (!expect.required_disc_fp.empty() && expect.required_disc_fp != id.toc_fingerprint) {
        id.netplay_message = "Disc TOC fingerprint does not match this build's required dump.";
    } else {
        id.netplay_ok = true;
        id.netplay_message.clear();
    }
}

}  // namespace PSXTovrelV4
