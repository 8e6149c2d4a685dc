#pragma once
// The PlayStation gamepad mappings the launcher edits: a default mapping of
// the 24 pad inputs onto gamepad sources and up to 16 per-pad profiles (GUID,
// name, deadzone, sources), kept in input.ini beside the runtime's own
// settings, whose lines every write keeps byte for byte. Every operation
// loads the store from `path` (null: "input.ini") first when it holds
// another file or none. Window thread only.
#include <cstddef>

constexpr int kPsxPadProfiles = 16;

extern const char *const kPsxPadDefaults[24];

void oxu_psx_pad_binds_init(const char *path);
void oxu_psx_pad_binds_remember(const char *path, const char *guid, const char *name, int deadzone);
void oxu_psx_pad_binds_save_profile(const char *path, const char *guid, const char *name, int custom, int deadzone);
void oxu_psx_pad_binds_rename(const char *path, const char *guid, const char *name);
void oxu_psx_pad_binds_delete(const char *path, const char *guid);
// kind 1: SDL gamepad button `code`; kind 2: axis `code`, direction < 0 "-", else "+".
void oxu_psx_pad_binds_set(const char *path, const char *guid, int input, int kind, int code, int direction);
void oxu_psx_pad_binds_reset(const char *path, const char *guid);
void oxu_psx_pad_binds_label(const char *path, const char *guid, int input, char *out, int capacity);
int oxu_psx_pad_binds_known_count(const char *path);
int oxu_psx_pad_binds_known_at(const char *path, int index, char *guid, int guid_capacity, char *name,
                               int name_capacity);
void oxu_psx_pad_binds_name(const char *path, const char *guid, char *out, int capacity);
int oxu_psx_pad_binds_name_is_custom(const char *path, const char *guid);
int oxu_psx_pad_binds_deadzone(const char *path, const char *guid);
