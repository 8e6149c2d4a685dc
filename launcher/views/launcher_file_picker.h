#pragma once
// The one way a view asks for a file: the platform's dialog first (zenity
// when it is there), else the launcher's own browser (folder field, Up and
// Home, folders then matching files, the File field and "Use selected
// file"), usable by mouse, keyboard and gamepad.
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

// kPickerPath: any other file or folder a view asks for, handed to the
// request's own answer (request_path_picker).
enum BuiltinPickerKind {
    kPickerGame = 0,
    kPickerBios = 1,
    kPickerToolchainZip = 2,
    kPickerDiscSlot = 3,
    kPickerPath = 4
};
// What the browser picks: an existing file, a folder (the one it shows), or
// the name of a file to create (in the folder it shows, or a full path).
enum BuiltinPickerMode { kPickOpenFile = 0, kPickFolder = 1, kPickSaveName = 2 };
using PickAnswer = std::function<void(LauncherModel *, const std::string &path)>;

struct BuiltinPickerEntry {
    std::string path;
    bool folder;
};

struct BuiltinPicker {
    bool open;
    bool embedded;
    bool focus_file;
    int kind;
    char title[96];
    char folder[1024];
    char selected[1024];
    char error[256];
    std::vector<std::string> patterns;
    std::string description;
    int mode = kPickOpenFile;
    PickAnswer answer;  // kPickerPath: where the choice goes
};

extern BuiltinPicker g_rom_picker;
extern int g_disc_slot_target;  // the disc slot a DiscSlot choice goes to; -1 none

void request_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                         const char *description, bool embedded);
// A file, folder or new file name for any view: the desktop dialog when
// there is one (its choice goes to `answer` at once; a cancel does nothing),
// else the built-in browser in `mode`, whose choice goes to `answer` when the
// player makes it. Nothing is silent: without a dialog the browser opens.
void request_path_picker(LauncherModel *m, int mode, const char *title, const char *const *patterns, int count,
                         const char *description, PickAnswer answer);
void open_builtin_file_picker(LauncherModel *m, int kind, const char *title, const char *const *patterns, int count,
                              const char *description, bool embedded);
void draw_builtin_rom_picker_contents(LauncherModel *m, const LauncherTheme &th, bool close_popup_on_finish);
// The picker's own modal, when it is open outside the setup wizard.
void draw_builtin_picker_modal(LauncherModel *m, const LauncherTheme &th);

// Enter in the Folder field: clears the error for a folder, else says why.
void builtin_picker_check_folder();
// "Use selected file" (or folder, or Save): true when the choice is good
// for the mode (an existing file the patterns accept, the shown folder, a
// name in an existing folder); else the error is set.
bool builtin_picker_use_selected();
// The path a good choice names (a new file's name joined to the folder).
std::string builtin_picker_choice();
// Applies a chosen path by the open picker's kind.
void builtin_picker_apply(LauncherModel *m, const char *path);

// Whether a file name passes the open picker's patterns.
bool builtin_picker_matches(const char *path);
bool builtin_picker_matches_patterns(const std::string &path, const std::vector<std::string> &patterns);
// Folders first, then files, each by lower-cased name.
void builtin_picker_sort(std::vector<BuiltinPickerEntry> &entries);
// The folder's entries the browser lists (folders, and files the patterns
// accept), sorted; false when the folder cannot be opened.
bool builtin_picker_list(const std::string &folder, const std::vector<std::string> &patterns,
                         std::vector<BuiltinPickerEntry> &out, bool folders_only = false);
