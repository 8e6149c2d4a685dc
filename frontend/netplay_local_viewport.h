#pragma once
// The display aspect of a netplay match played in a vertical split: each
// player's half is shown at the aspect the game asks for its local viewport.
// Offline, and for a match without a local viewport, nothing changes.
void apply_netplay_local_viewport_aspect(bool netplay);
