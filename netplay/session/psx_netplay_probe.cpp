/*
 * Holds the one pointer to the registered probe, uncopied; null until set.
 */
#include "netplay/session/psx_netplay_probe.h"

namespace {

const PsxNetplayProbe *s_probe;

}  // namespace

void psx_netplay_set_probe(const PsxNetplayProbe *probe) { s_probe = probe; }

const PsxNetplayProbe *psx_netplay_probe() { return s_probe; }
