// ISO 9660 file systems: the input is the image from its volume descriptors
// on (sector 16; the system area before it is zeros). An image that opens is
// walked: the root, each folder in it, and every file read.
#include <vector>

#include "disc/image/iso_reader.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> image(16 * 2048, 0);
    image.insert(image.end(), data, data + size);
    const std::filesystem::path iso = fuzz_write_file("disc.iso", image.data(), image.size());
    PS1::ISOReader reader;
    if (!reader.Open(iso.string())) return 0;
    reader.GetVolumeID();
    static uint8_t file[256 * 1024];
    for (const PS1::ISOFileEntry &e : reader.ListFiles("")) {
        if (!e.is_directory) {
            reader.GetFileSize(e.name);
            reader.ReadFile(e.name, file, sizeof file);
            continue;
        }
        if (e.name.empty() || e.name == "." || e.name == "..") continue;
        for (const PS1::ISOFileEntry &inner : reader.ListFiles(e.name)) {
            if (inner.is_directory) continue;
            PS1::ISOFileEntry found;
            const std::string path = e.name + "/" + inner.name;
            if (reader.FindFile(path, found)) reader.ReadFile(path, file, sizeof file);
        }
    }
    return 0;
}
