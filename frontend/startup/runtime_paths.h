#pragma once
// Where the program finds its files: beside the executable and in the folders
// above it, never the current folder first (game.toml names commands to run).
// Also the two user notices, the file picker and small text helpers shared by
// the BIOS and disc resolution.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/env/psx_env.h"

// The running program's own file name, as the system reports it; empty when it
// cannot. Replaceable so a test can place the "program" in a temporary folder.
using ModulePathSource = std::function<std::string()>;
void runtime_paths_set_module_path_source(ModulePathSource source);  // empty: the system's

// The directory of the running program: its own executable file (a name of
// 1,040 characters or more counts as unusable), else the directory of the
// absolute $APPIMAGE, else the directory of the absolute argv[0], else ".".
std::filesystem::path exe_dir_from_argv(const char *argv0);

// The nearest folder, `start` (its folder when it names a file) or one of its
// ancestors, under which `rel` exists; empty when none up to the root.
std::filesystem::path find_upward(const std::filesystem::path &start, const std::filesystem::path &rel);

// Empty for an empty name. An absolute name: itself when it exists, else
// empty. A relative name: the program directory joined with it when that
// exists, else the nearest ancestor of the program directory that holds it,
// else empty. The current folder is not searched.
std::filesystem::path resolve_existing_runtime_path(const std::string &name, const char *argv0);

// Message boxes go through this so tests (and headless runs) never open one.
enum class NoticeKind { info, warning };
using NoticeBox = std::function<void(NoticeKind kind, const std::string &caption, const std::string &text)>;
void runtime_paths_set_notice_box(NoticeBox box);  // empty: SDL2 message boxes

// Write "<caption>: <text>" on stderr, then, unless headless, show a modal box
// (information or warning icon) and return when it is closed.
void launcher_info(const std::string &caption, const std::string &text);
void launcher_warning(const std::string &caption, const std::string &text);

// One filter of the open-file dialog: a label and its pattern ("*.bin").
struct FileFilter {
    std::string label, pattern;
};
// The dialog: returns true with the chosen file, false on cancel.
using FilePicker =
    std::function<bool(const std::string &title, const std::vector<FileFilter> &filters, std::filesystem::path &out)>;
void runtime_paths_set_file_picker(FilePicker picker);  // empty: zenity's file selection

// Ask the user for an existing file. Headless: prints how to pass it on the
// command line (`cli_option`) and reports a cancel. `out` changes only on true.
bool pick_runtime_file(const std::string &title, const std::vector<FileFilter> &filters, std::filesystem::path &out,
                       const std::string &cli_option);

std::string trim_copy(const std::string &s);
std::string uppercase_ascii(std::string s);
// The switch's number (its row reads it: automatic base for the parity
// trace's), low 32 bits; the fallback when it gives none.
uint32_t env_u32_or(PsxEnv id, uint32_t fallback);
// Case-insensitive (A-Z folding) comparison with the console id "psx".
bool is_console_id_psx(const std::string &s);
