#pragma once
// CHD v5 containers (read only, no parent images): the header, the metadata
// chain, the compressed hunk map and the hunk codecs for CD images (cdlz, cdzl,
// cdfl, cdzs) plus the generic zlib, lzma and zstd. The five calls mirror the
// classic CHD library API. Nothing here prints; every failure is an error code.
#include <cstdint>

struct chd_file;
struct chd_decoder;

enum chd_error : int {
    CHDERR_NONE = 0,
    CHDERR_OUT_OF_MEMORY = 2,
    CHDERR_INVALID_FILE = 3,  // not a CHD v5 header, or header fields out of range
    CHDERR_INVALID_PARAMETER = 4,
    CHDERR_INVALID_DATA = 5,  // map bit stream malformed
    CHDERR_FILE_NOT_FOUND = 6,
    CHDERR_REQUIRES_PARENT = 7,  // a parent image is needed; never opened here
    CHDERR_READ_ERROR = 9,
    CHDERR_HUNK_OUT_OF_RANGE = 13,
    CHDERR_DECOMPRESSION_ERROR = 14,  // a codec could not decode a hunk
    CHDERR_NOT_SUPPORTED = 18,
    CHDERR_METADATA_NOT_FOUND = 19,
    CHDERR_UNSUPPORTED_VERSION = 21,
    CHDERR_TRUNCATED_FILE = 30,  // a structure or hunk reaches past the end of the file
    CHDERR_MAP_CRC_MISMATCH = 31,
    CHDERR_HUNK_CRC_MISMATCH = 32,
    CHDERR_UNKNOWN_CODEC = 33,
    CHDERR_HUNK_TOO_LARGE = 34,  // hunk bytes above 1 MiB
    CHDERR_SELF_REFERENCE_LOOP = 35,
};

constexpr int CHD_OPEN_READ = 1;
constexpr uint32_t CHD_CDROM_TRACK_METADATA2_TAG = 0x43485432;  // "CHT2"
constexpr uint32_t CHD_CDROM_TRACK_METADATA_TAG = 0x43485452;   // "CHTR"
constexpr uint32_t CHD_MAX_HUNK_BYTES = 1u << 20;

struct chd_header {
    uint32_t length;
    uint32_t version;
    uint32_t compression[4];  // FourCC per codec slot, 0 when unused
    uint64_t logicalbytes;
    uint64_t mapoffset;
    uint64_t metaoffset;
    uint32_t hunkbytes;
    uint32_t unitbytes;
    uint32_t totalhunks;
    uint8_t rawsha1[20];
    uint8_t sha1[20];
    uint8_t parentsha1[20];
};

// Decoded hunk map entry (types after pseudo-types are resolved).
enum chd_hunk_type : uint8_t {
    CHD_HUNK_CODEC0 = 0,  // 0..3: compressed with the codec in that slot
    CHD_HUNK_UNCOMPRESSED = 4,
    CHD_HUNK_SELF = 5,    // copy of hunk `offset` of this file
    CHD_HUNK_PARENT = 6,  // from the parent, unit `offset`
    CHD_HUNK_ZERO = 7,    // uncompressed maps: a hunk of zeros
};

struct chd_map_entry {
    uint8_t type;
    uint32_t length;
    uint64_t offset;
    uint16_t crc;
};

// `mode` must be CHD_OPEN_READ; `parent` must be null (parent images are refused).
chd_error chd_open(const char *filename, int mode, chd_file *parent, chd_file **chd);
void chd_close(chd_file *chd);
const chd_header *chd_get_header(chd_file *chd);
// The `searchindex`-th entry with tag `searchtag`: up to `outputlen` bytes of its
// payload into `output`, its full length in `resultlen`.
chd_error chd_get_metadata(chd_file *chd, uint32_t searchtag, uint32_t searchindex, void *output, uint32_t outputlen,
                           uint32_t *resultlen, uint32_t *resulttag, uint8_t *resultflags);
// Decompresses hunk `hunknum` (hunkbytes long) into `buffer` and checks its CRC.
chd_error chd_read(chd_file *chd, uint32_t hunknum, void *buffer);
// A decoder of its own lets another thread decode hunks of the same open file
// at the same time (the file's header and map are only read, its reads are
// positioned): chd_read_with is chd_read with that decoder's codec state.
chd_decoder *chd_decoder_new();
void chd_decoder_free(chd_decoder *decoder);
chd_error chd_read_with(chd_file *chd, chd_decoder *decoder, uint32_t hunknum, void *buffer);

const char *chd_error_string(chd_error err);
// The decoded map entry of one hunk (for tools and tests).
chd_error chd_get_map_entry(chd_file *chd, uint32_t hunknum, chd_map_entry *out);
