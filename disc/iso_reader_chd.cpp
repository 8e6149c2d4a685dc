// CHD branch of the disc image reader.
#include "disc/iso_reader.h"

namespace PS1 {

CHDState::~CHDState() {}

// The raw modes skip sync and header (16) or those plus the subheader (24); the trailing return
// covers values outside the enum.
uint32_t chd_user_data_offset(CHDTrackMode mode) {
    switch (mode) {
    case CHDTrackMode::Mode1:
    case CHDTrackMode::Mode2Form1:
    case CHDTrackMode::Mode2Form2: return 0;
    case CHDTrackMode::Mode2:
    case CHDTrackMode::Mode2FormMix: return 8;
    case CHDTrackMode::Mode1Raw: return 16;
    case CHDTrackMode::Mode2Raw:
    case CHDTrackMode::Audio: return 24;
    }
    return 24;
}

bool chd_mode_is_raw(CHDTrackMode mode) {
    return mode == CHDTrackMode::Mode1Raw || mode == CHDTrackMode::Mode2Raw || mode == CHDTrackMode::Audio;
}

// Reports failure for every path and leaves the reader unchanged.
bool ISOReader::OpenCHD(const std::string &path) { return false; }

// Fails without writing to `out` or `mode`.
bool read_chd_raw(CHDState &state, uint32_t lba, uint8_t *out, CHDTrackMode *mode) { return false; }

}  // namespace PS1
