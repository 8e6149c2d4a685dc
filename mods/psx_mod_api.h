#pragma once
// The C interface between compiled-in plug-ins and the rest of the program.
#include <cstdint>

extern "C" {

// Register a plug-in hook under a mod id; 1 on success, 0 for a null or
// invalid id, a null hook, or a hook of that kind already registered.
int psx_mod_register_activation_plugin(const char *id, void (*hook)(void));
int psx_mod_register_vblank_plugin(const char *id, void (*hook)(void));

}
