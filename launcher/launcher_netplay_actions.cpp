/*
 * Gives both netplay helpers empty bodies, so calling them changes nothing.
 */
#include "launcher/launcher_netplay_actions.h"

void np_connect_and_list(LauncherModel *) {}
void np_refresh_host_ip(LauncherModel *) {}
