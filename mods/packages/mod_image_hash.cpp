// Fingerprints of the game's images: a whole image or file (a CHD by its
// decoded raw sectors, so it hashes like the BIN it was made from), the image
// a cue sheet names, and a stock disc range as an overlay sees it.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>

#include "disc/cdrom/cd_sector.h"
#include "disc/hash/psx_sha256.h"
#include "disc/identity/disc_path.h"
#include "disc/image/iso_reader.h"
#include "mods/runtime/mod_runtime_state.h"

namespace fs = std::filesystem;

namespace PSXTovrelV4 {

namespace {

constexpr size_t HASH_BLOCK = 1u << 20;

// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct ImageFileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, ImageFileCloser>;

// Only the path's extension is folded to lower case, so `lower` must already be lower case and
// include the dot.
bool has_extension(const fs::path &path, const char *lower) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == lower;
}

// Finishes the context, so call it once, after the last update.
std::string digest_hex(PsxSha256Ctx &ctx) {
    uint8_t digest[32];
    psx_sha256_final(&ctx, digest);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : digest) {
        hex.push_back(digits[b >> 4]);
        hex.push_back(digits[b & 15]);
    }
    return hex;
}

// Returns false so that a caller can set the message and leave in one statement.
bool fail(std::string &error, const std::string &text) {
    error = text;
    return false;
}

// Feeds `length` bytes of a CHD at `offset` of the target's space.
bool hash_chd_range(const fs::path &disc, ModPatchTarget target, uint64_t offset, uint64_t length, PsxSha256Ctx &ctx,
                    std::string &error) {
    // The reader is opened anew for each range and even for a zero length, so an unreadable image
    // fails in that case too.
    PS1::ISOReader reader;
    if (!reader.Open(disc.string())) return fail(error, "cannot open stock CHD range: " + disc.string());
    // The target picks the unit of `offset`: whole raw sectors, or only the user bytes of each
    // sector laid end to end.
    const bool raw = target == ModPatchTarget::disc_raw;
    const uint64_t size = raw ? kCdRawSectorBytes : kCdForm1UserBytes;
    uint8_t sector[kCdRawSectorBytes];
    while (length > 0) {
        // A range may start and end inside a sector. With 2048 user bytes per sector, offset 5000
        // is byte 904 of sector 2, and the first chunk is at most 1144 bytes; later chunks start
        // at byte 0.
        const uint64_t lba = offset / size, at = offset % size, chunk = std::min(length, size - at);
        // Compared at 64 bits before the sector number is narrowed for the reader, so a huge
        // offset cannot wrap to a low sector.
        if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
        const bool ok = raw ? reader.ReadRawSector(static_cast<uint32_t>(lba), sector)
                            : reader.ReadSector(static_cast<uint32_t>(lba), sector);
        if (!ok) return fail(error, "cannot decode stock CHD overlay range");
        psx_sha256_update(&ctx, sector + at, chunk);
        offset += chunk;
        length -= chunk;
    }
    return true;
}

// Reads `count` bytes at file position `at`; false when they pass the end.
bool read_at(FILE *file, uint64_t file_size, uint64_t at, uint64_t count, uint8_t *out, std::string &error) {
    // Written as a subtraction because at + count could wrap; the first test keeps the subtraction
    // from going below zero.
    if (at > file_size || count > file_size - at) return fail(error, "overlay expected range exceeds stock image");
    // Seeks on each call, because user data chunks in a raw image are not adjacent.
    if (fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0 || fread(out, 1, count, file) != count)
        return fail(error, "cannot read stock image overlay range");
    return true;
}

// Every raw sector of a CHD.
bool hash_chd(PS1::ISOReader &reader, const fs::path &data, PsxSha256Ctx &ctx, std::string &error) {
    uint8_t sector[kCdRawSectorBytes];
    for (uint32_t lba = 0; lba < reader.GetSectorCount(); lba++) {
        if (!reader.ReadRawSector(lba, sector))
            return fail(error, "cannot finish decoding image fingerprint: " + data.string());
        psx_sha256_update(&ctx, sector, sizeof sector);
    }
    return true;
}

// A file's bytes from its start to its end.
bool hash_stream(std::istream &in, const fs::path &data, PsxSha256Ctx &ctx, std::string &error) {
    // A stream that has reached its end refuses to seek until its state is cleared.
    in.clear();
    in.seekg(0);
    std::vector<uint8_t> block(HASH_BLOCK);
    while (in) {
        in.read(reinterpret_cast<char *>(block.data()), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets the fail bit, yet its bytes count: gcount
        // gives the part that was filled, and the loop then stops.
        psx_sha256_update(&ctx, block.data(), static_cast<size_t>(in.gcount()));
    }
    // Only bad() marks an error here, since the end of the file sets eof and fail in a normal run.
    if (in.bad()) return fail(error, "cannot finish fingerprinting image: " + data.string());
    return true;
}

bool hash_path(const fs::path &data, PsxSha256Ctx &ctx, std::string &error) {
    if (has_extension(data, ".chd")) {
        PS1::ISOReader reader;
        if (!reader.Open(data.string())) return fail(error, "cannot decode image fingerprint: " + data.string());
        return hash_chd(reader, data, ctx, error);
    }
    std::ifstream file(data, std::ios::binary);
    if (!file) return fail(error, "cannot fingerprint image: " + data.string());
    return hash_stream(file, data, ctx, error);
}

}  // namespace

// An empty path succeeds with an empty `hex`, so callers must not take true to mean that there is
// a digest. On failure `hex` is empty as well.
bool sha256_file(const fs::path &path, std::string &hex, std::string &error) {
    hex.clear();
    if (path.empty()) return true;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    if (!hash_path(resolve_disc_path(path).data_path, ctx, error)) return false;
    hex = digest_hex(ctx);
    return true;
}

// Gives any path other than a cue sheet back unchanged, without testing that it exists. For a cue
// sheet the first usable FILE line wins; an empty result means failure, with `error` set.
fs::path raw_image_path(const fs::path &path, std::string &error) {
    if (!has_extension(path, ".cue")) return path;
    std::ifstream cue(path);
    if (!cue) {
        error = "cannot open disc CUE: " + path.string();
        return {};
    }
    std::string line;
    while (std::getline(cue, line)) {
        size_t at = line.find_first_not_of(" \t");
        // Blank lines and lines too short to hold the keyword are passed over, which also keeps
        // the subtraction from running on npos.
        if (at == std::string::npos || line.size() - at < 4) continue;
        std::string word = line.substr(at, 4);
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::toupper(c); });
        if (word != "FILE") continue;
        at = line.find_first_not_of(" \t", at + 4);
        if (at == std::string::npos) continue;
        std::string name;
        // A quoted name may contain blanks and runs to the next quote; a bare name ends at a blank
        // or at the CR of a Windows line ending. A line without its closing quote is skipped and
        // the search goes on.
        if (line[at] == '"') {
            const size_t close = line.find('"', at + 1);
            if (close == std::string::npos) continue;
            name = line.substr(at + 1, close - at - 1);
        } else {
            const size_t end = line.find_first_of(" \t\r", at);
            name = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        }
        // The name is taken relative to the cue sheet's folder; an absolute name replaces that
        // folder.
        return (path.parent_path() / name).lexically_normal();
    }
    error = "disc CUE has no source file: " + path.string();
    return {};
}

// Hashes a range given in the target's own space, from a CHD through its decoder or from a plain
// image by seeking. `hex` is written only on success and otherwise keeps its old value. A zero
// length gives the digest of no bytes, provided the image opens.
bool sha256_disc_range(const fs::path &disc, ModPatchTarget target, uint64_t offset, uint64_t length, std::string &hex,
                       std::string &error) {
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    if (has_extension(disc, ".chd")) {
        if (!hash_chd_range(disc, target, offset, length, ctx, error)) return false;
        hex = digest_hex(ctx);
        return true;
    }
    const fs::path image = raw_image_path(disc, error);
    if (image.empty()) return false;
    File file(fopen(image.c_str(), "rb"));
    if (!file) return fail(error, "cannot open stock image range: " + image.string());
    if (fseeko(file.get(), 0, SEEK_END) != 0 || ftello(file.get()) < 0)
        return fail(error, "cannot size stock image: " + image.string());
    const uint64_t size = static_cast<uint64_t>(ftello(file.get()));
    // A size that is a whole number of raw sectors marks an image whose user data must be picked
    // out of each sector. In other cases `offset` is used directly as the file position.
    const bool user_in_raw =
        target == ModPatchTarget::disc_user && length != 0 && size != 0 && size % kCdRawSectorBytes == 0;
    uint8_t chunk[kCdForm1UserBytes];
    while (length > 0) {
        uint64_t n = std::min<uint64_t>(length, kCdForm1UserBytes);
        uint64_t at = offset;
        if (user_in_raw) {
            // Stops at the end of the sector's user data, so that the bytes between one sector's
            // user data and the next are never hashed.
            n = std::min<uint64_t>(n, kCdForm1UserBytes - offset % kCdForm1UserBytes);
            // With 2048 user bytes, 2352 raw bytes and user data starting at byte 24, offset 5000
            // maps to 904 + 2 * 2352 + 24 = 5632, and at most 1144 bytes are read there.
            at = offset % kCdForm1UserBytes + offset / kCdForm1UserBytes * kCdRawSectorBytes + kCdMode2UserDataAt;
        }
        if (!read_at(file.get(), size, at, n, chunk, error)) return false;
        psx_sha256_update(&ctx, chunk, n);
        offset += n;
        length -= n;
    }
    hex = digest_hex(ctx);
    return true;
}

}  // namespace PSXTovrelV4
