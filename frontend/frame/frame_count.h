#pragma once
// The host frame counter is the core's (the front end advances it).
#include "runtime/machine/psx_services.h"
