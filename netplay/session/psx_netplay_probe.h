#pragma once
// What a test build of the program adds to a match (the shipped program has
// none): a stop at a fixed tick with the machines compared, a planned fault,
// and generated pads.
#include <cstdint>

struct PsxNetPad;

struct PsxNetplayProbe {
    // At each admission barrier, before anything else.
    void (*barrier_enter)();
    // At each admission barrier: true once the match ended at its stop (the
    // barrier then ends the process).
    bool (*stop_reached)();
    // Rollback: true while no live tick may be admitted.
    bool (*holds_live)();
    // A peer's frame commit that is the probe's own mark: true when taken.
    bool (*take_commit)(uint32_t tick, uint32_t digest);
    // A headless match's local pad of `tick`: true when it gave one.
    bool (*local_pad)(uint32_t tick, PsxNetPad *out);
    // At each admission barrier: true once no later tick can be admitted
    // (a peer stopped for good before this side's stop); the barrier then
    // ends the match as its admit stall would, without waiting that out.
    bool (*stalled_for_good)();
};

void psx_netplay_set_probe(const PsxNetplayProbe *probe);
// The registered probe, or null.
const PsxNetplayProbe *psx_netplay_probe();
// The admission poll of a build with a probe (psx_netplay_poll_admit asks
// none): the front end's barrier polls it while a probe is registered.
int psx_netplay_poll_admit_probed();
