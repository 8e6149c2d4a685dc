#pragma once
// What the Netplay view shares with the modals and the tests.
#include <cstddef>

struct LauncherModel;
struct LauncherTheme;
struct TovrelLauncherCNetplayLobby;

// The view's work of one frame without drawing: the network settings on the
// first call of the process, the name prompt, the reconnect on entry, the
// pump, the last error, a pending launch and the connection status.
void np_view_frame(LauncherModel *m);
// A row's label: the name (or "Unnamed lobby") and its tag, cut to 95 characters.
void np_lobby_label(const TovrelLauncherCNetplayLobby &row, char *out, size_t size);
// A read-only field whose text can be selected and copied.
void np_copyable_readonly_input(const char *label, char *text, size_t size, const LauncherTheme &th);
// Lets the next np_view_frame read the network settings again (tests).
void np_forget_network_settings_loaded();
