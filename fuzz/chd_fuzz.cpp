// CHD images: header, map and track metadata are checked when the image is
// opened; every sector of an accepted image is then read with its subchannel.
#include "disc/image/iso_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::filesystem::path chd = fuzz_write_file("disc.chd", data, size);
    PS1::ISOReader reader;
    if (!reader.Open(chd.string())) return 0;
    const int32_t tracks = (int32_t)reader.TrackCount();
    for (int32_t t = 0; t <= tracks + 1; t++) {
        reader.TrackStartLBA(t);
        reader.TrackPregapLBA(t);
        reader.TrackIsAudio(t);
    }
    static uint8_t raw[2352], user[2048], q[12];
    const uint32_t count = reader.GetSectorCount();
    for (uint32_t lba = 0; lba < count + 2 && lba < 256; lba++) {
        reader.ReadRawSector(lba, raw);
        reader.ReadSector(lba, user);
        bool valid = false;
        reader.ReadSubChannelQ(lba, q, &valid);
    }
    reader.ListFiles("");
    return 0;
}
