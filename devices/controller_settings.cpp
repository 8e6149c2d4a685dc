/*
 * Defines the shared stick setting, which starts at 0.
 */
#include "devices/controller_settings.h"

int controller_anti_deadzone = 0;
