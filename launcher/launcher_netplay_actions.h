#pragma once
// The netplay helpers the footer, the modals and the lobby room call; the
// Netplay view's order fills them in (until then they do nothing).
struct LauncherModel;

void np_connect_and_list(LauncherModel *m);
void np_refresh_host_ip(LauncherModel *m);
