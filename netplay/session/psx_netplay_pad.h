#pragma once
// The pad rule every netplay side applies before a pad is sent, stored or
// compared, so that stick jitter around the centre never counts as input.
struct PsxNetPad;

// Stick bytes within 105..151 snap to the centre 128, every stick byte does
// when the pad has no analog flag; the pad becomes valid.
void psx_netplay_normalize_pad(PsxNetPad *pad);
