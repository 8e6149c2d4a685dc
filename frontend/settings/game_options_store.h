#pragma once
// Per-game options file: a few guest RAM locations that hold the game's own
// options (listed in game_options.toml) are kept across runs in a small text
// file, read once before the guest runs and written back at exit.
#include <cstddef>
#include <cstdint>

constexpr int GAME_OPTIONS_MAX = 32;

// Arms persistence of up to GAME_OPTIONS_MAX options (the rest are dropped) and
// reads the file at `path` at once. `names` entries may be null ("f"); `mins`
// and `maxs` may be null (no range). A null path or count < 1 arms nothing.
void game_options_configure(const char *path, const uint32_t *addrs, const int *sizes, const char *const *names,
                            const int32_t *mins, const int32_t *maxs, int count);

// Writes the options' current guest values (read through the bus) to the
// file, atomically. Nothing is written when every value is 0 and no file was
// loaded at start, so a run that never touched the options leaves no file.
void game_options_save_now();

// The debug server's report; returns the length written (at most size - 1).
int game_options_debug_json(char *buffer, size_t size);

// What the start-up read found, for the report and for tests.
struct GameOptionsStatus {
    int count;
    int have_file;
    int fopen;
    int matched;
    int rejected;
    int version_rejected;
};
GameOptionsStatus game_options_status();
// The value read from the file for option `index`; false when none was accepted.
bool game_options_loaded_value(int index, uint32_t *value);
