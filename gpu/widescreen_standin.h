#pragma once
// Least form of the native-wide backdrop column hooks: no backdrop sites, the
// interpreter's values pass through unchanged.
void widescreen_standin_reset();
