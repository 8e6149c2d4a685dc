#pragma once
// The host frame counter is the core's (the front end advances it).
#include "runtime/psx_services.h"
