#pragma once
// Shared between the OSD's state and its SDL drawing path.
#include <cstdint>

#include "frontend/present/host_osd.h"

// Output size, scale and margin of the OSD on an output H lines high.
struct OsdPlacement {
    int scale;
    int margin;
};
OsdPlacement host_osd_placement(int output_h);
// Whether any OSD element is shown; clears the pending clear when none is.
int host_osd_settle_clear();
const OsdPanels &host_osd_panels();
