// Cue sheets: the text is parsed beside two small track files (TRACK01.BIN,
// eight raw data sectors; TRACK02.BIN, four audio sectors) and an accepted
// sheet is opened as a disc and read sector by sector. No sheet holds more
// tracks than a CD can.
#include <vector>

#include "disc/image/cue_sheet.h"
#include "disc/image/iso_reader.h"
#include "fuzz/fuzz_support.h"

namespace {
constexpr size_t kRaw = 2352;

void write_tracks() {
    std::vector<uint8_t> data(8 * kRaw, 0x11), audio(4 * kRaw, 0x22);
    fuzz_write_file("TRACK01.BIN", data.data(), data.size());
    fuzz_write_file("TRACK02.BIN", audio.data(), audio.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool tracks = (write_tracks(), true);
    (void)tracks;
    const std::filesystem::path cue = fuzz_write_file("disc.cue", data, size);
    PSXTovrelV4::CueSheet sheet = PSXTovrelV4::parse_cue_sheet(cue);
    // A disc has at most 99 tracks, numbered so the drive can report them in BCD.
    FUZZ_REQUIRE(sheet.tracks.size() <= 99);
    for (const PSXTovrelV4::CueTrack &t : sheet.tracks) FUZZ_REQUIRE(t.number <= 99);
    sheet.usable();
    if (sheet.parsed && !sheet.files.empty()) sheet.data_file_index();

    PS1::ISOReader reader;
    if (!reader.Open(cue.string())) return 0;
    const int32_t tracks_n = (int32_t)reader.TrackCount();
    for (int32_t t = 0; t <= tracks_n + 1; t++) {
        reader.TrackStartLBA(t);
        reader.TrackPregapLBA(t);
        reader.TrackIsAudio(t);
    }
    const uint32_t count = reader.GetSectorCount();
    static uint8_t raw[kRaw], user[2048], q[12];
    for (uint32_t lba = 0; lba < count + 2 && lba < 64; lba++) {
        reader.ReadRawSector(lba, raw);
        reader.ReadSector(lba, user);
        bool valid = false;
        reader.ReadSubChannelQ(lba, q, &valid);
    }
    return 0;
}
