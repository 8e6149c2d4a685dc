#pragma once
// Run-time text translation: the game's Shift-JIS strings are replaced from
// translations/*.toml tables at guest dispatch, in place in RAM, and in VRAM.
// Everything runs on the emulation (main) thread; the tables sit behind one lock.
#include <cstdint>
#include <filesystem>
#include <string>

struct CPUState;

// Starts the translator: the language (PSX_LANG when set and not empty, else
// `language` when not empty), the tables folder <base_folder>/translations,
// the capture switch PSX_XLATE_CAPTURE, then loads the tables.
void text_xlate_init(const std::filesystem::path &base_folder, const std::string &language);
// Changes the language (PSX_LANG still wins); the same language again does nothing.
void text_xlate_set_language(const std::string &language);

// At every guest dispatch, before the function runs: points argument
// registers that hold a string with a translation at a translated copy below
// the stack, records strings when capturing, and now and then writes the
// in-place patches. Two flag reads while translation and capture are off.
void text_xlate_on_dispatch(CPUState *ctx, uint32_t pc);
// Told of every finished CPU-to-VRAM upload; writes the patches inside it.
void text_xlate_vram_upload(int x, int y, int w, int h);

// The report for the debug server: "stats" (also for null), "todo",
// "vpatch", "glyph", "reload", anything else lists every captured string.
// JSON cut to `size` bytes and NUL-terminated; the characters written.
int32_t text_xlate_debug_json(const char *command, char *out, int32_t size);
