/*
 * Starting stick settings; 3277 is about a tenth of full travel.
 */
#include "devices/pads/controller_settings.h"

int controller_anti_deadzone = 0;
int controller_deadzone = 3277;
int g_port_deadzone[4] = {3277, 3277, 3277, 3277};
