// Stand-in for the translated game: an empty game table, so every game
// address runs through the interpreter. A generated folder made by
// psx-translate holds the translated functions and their table instead.
#include "runtime/psx_dispatch_tables.h"

namespace {

struct StandinGameRegistration {
    StandinGameRegistration() {
        psx_cps_mark_game_ctor();
        psx_dispatch_set_game_table(nullptr, 0, nullptr, 0);
    }
} s_standin_game_registration __attribute__((init_priority(200)));  // before a program's own game

}  // namespace
