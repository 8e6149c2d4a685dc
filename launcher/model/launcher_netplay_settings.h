#pragma once
// The network settings file "saves/netplay/network settings": the lobby
// server address, the preferred advertised address and the host port, one
// "key=value" line each. Read once per process by the Netplay view; written
// by the Network Settings and Host Lobby modals.
struct LauncherModel;

extern const char *const kNpNetworkSettingsPath;

// Applies one line (without its line end) to the model; other keys, lines
// without "=" and empty values change nothing.
void np_apply_network_settings_line(LauncherModel *m, const char *line);
// Reads the file at `path`; false when it does not open.
bool np_read_network_settings(LauncherModel *m, const char *path);
// Writes the model's values to `path` through a temporary file and a rename
// (the folders made first); a failure keeps the old file and says so on
// stderr. True when written.
bool np_write_network_settings(const LauncherModel *m, const char *path);
