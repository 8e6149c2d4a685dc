#pragma once
// Determinism self-check: 1 while active.
int psx_selfcheck_enabled();
