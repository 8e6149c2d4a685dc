/*
 * Builds a CD image as one or more BIN files with a cue sheet. XA audio is encoded first, because
 * its sector counts decide the size of the placeholder files that xorriso puts into the ISO. The
 * ISO is then wrapped in raw sectors, and the placeholders are overwritten at the positions the
 * directory gives. Audio tracks follow, each with its stored pregap, and the cue sheet is derived
 * from the track sizes. All output is staged in a work folder and moved to its final names in the
 * last step, so an earlier failure leaves existing files as they were.
 */
#include "tools/psx_mkdisc/disc_builder.h"

#include "platform/psx_atomic_file.h"

#include "disc/cdrom/cd_sector.h"
#include "disc/image/iso_reader.h"
#include "tools/psx_mkdisc/run_program.h"
#include "tools/psx_mkdisc/wav_file.h"
#include "tools/psx_mkdisc/work_folder.h"
#include "tools/psx_mkdisc/xa_adpcm.h"
#include "tools/tool_cli/tool_output_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kAudioPregapSectors = 150;  // two seconds of stored silence before each audio track
// In a CD-XA subheader 0x08 marks data; 0x89 adds end of file (0x80) and end of record (0x01).
constexpr uint8_t kSubData = 0x08, kSubDataEof = 0x89;
constexpr uint8_t kSubXa = 0x64, kSubXaEof = 0xE4;  // RT | Form 2 | Audio (+ EOF on the last)

// One XA file ready to be placed: entry s of subheaders and entry s of sectors belong together,
// and count includes the silent sectors. The spec pointer refers into the caller's DiscSpec, which
// must outlive this object.
struct EncodedXa {
    const XaFileSpec *spec;
    std::vector<uint8_t> subheaders;  // 4 bytes each
    std::vector<uint8_t> sectors;     // 2324 bytes each
    uint32_t count;
};

bool encode_xa(const XaFileSpec &spec, EncodedXa &out, std::string &error) {
    PcmAudio pcm;
    if (!wav_read(spec.wav, pcm, error)) return false;
    if ((pcm.rate != 37800 && pcm.rate != 18900) || pcm.channels < 1 || pcm.channels > 2) {
        error = spec.wav.string() + ": XA audio needs 37800 or 18900 Hz, mono or stereo (got " +
                std::to_string(pcm.rate) + " Hz, " + std::to_string(pcm.channels) + " channels)";
        return false;
    }
    const bool stereo = pcm.channels == 2;
    const size_t per_sector = stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector;
    const uint8_t coding = xa_coding_byte(stereo, pcm.rate);
    // xa_sector_count returns at least 1, so audio - 1 below cannot wrap even for an empty WAV.
    // The interleave has to be at least 1, as it is used as a divisor.
    const uint32_t audio = xa_sector_count(pcm.frames(), stereo), every = spec.interleave;
    out.spec = &spec;
    // The file ends with its last audio sector, without silence after it. Three audio sectors at
    // interleave 8 give (3 - 1) * 8 + 1 = 17 sectors, with sound in sectors 0, 8 and 16.
    out.count = (audio - 1) * every + 1;
    out.subheaders.assign(size_t(out.count) * 4, 0);
    out.sectors.assign(size_t(out.count) * kXaSectorDataBytes, 0);
    // The other sectors of each group are silence (all-zero sound groups) on
    // the next channels, as in a file that interleaves several streams.
    for (uint32_t s = 0; s < out.count; s++) {
        // Sound sectors have s % every == 0 and so keep the requested channel. Channel numbers
        // wrap at 32: from channel 30, the silent sector at s = 3 with interleave 4 gets (30 + 3)
        // % 32 = 1.
        const uint8_t channel = uint8_t((spec.channel + s % every) % 32);
        const uint8_t sub[4] = {spec.file_number, channel, s + 1 == out.count ? kSubXaEof : kSubXa, coding};
        std::memcpy(&out.subheaders[size_t(s) * 4], sub, 4);
    }
    // The histories live outside the loop because each ADPCM sector continues the prediction of
    // the one before. Starting afresh per sector would make the encoder disagree with a decoder
    // that carries its state on.
    XaHistory left, right;
    for (uint32_t s = 0; s < audio; s++) {
        size_t first = size_t(s) * per_sector;
        // The last sector may be only partly filled, so the count is cut to the frames that
        // remain. An empty WAV gives a count of 0.
        size_t count = std::min(per_sector, pcm.frames() - first);
        xa_encode_sector(pcm.samples.data() + first * size_t(pcm.channels), count, stereo, left, right,
                         &out.sectors[size_t(s) * every * kXaSectorDataBytes]);
    }
    return true;
}

// A failed open needs no test of its own: the stream is then in a failed state, the write does
// nothing, and the check after flush reports it.
bool write_bytes(const fs::path &path, const std::vector<uint8_t> &bytes, std::string &error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    if (!out.flush()) {
        error = path.string() + ": write failed";
        return false;
    }
    return true;
}

bool make_iso(const DiscSpec &spec, const fs::path &work, const std::vector<EncodedXa> &xa, fs::path &iso,
              std::string &error) {
    fs::path source = spec.source_dir;
    // Without a source folder the image still needs a root to map, so an empty folder stands in
    // for it. XA files can then be the disc's only content.
    if (source.empty()) {
        source = work / "empty";
        fs::create_directories(source);
    }
    // The fixed file date here and SOURCE_DATE_EPOCH in the environment keep the clock and the
    // files' own times out of the image, so equal inputs can give equal output.
    std::vector<std::string> argv = {"xorriso",
                                     "-as",
                                     "mkisofs",
                                     "-quiet",
                                     "-V",
                                     spec.volume_id,
                                     "--set_all_file_dates",
                                     "=" + std::to_string(spec.source_date_epoch),
                                     "-graft-points",
                                     "-o",
                                     (work / "data.iso").string(),
                                     "/=" + source.string()};
    // Each XA file is a placeholder of one 2048-byte sector per Form 2 sector,
    // so the directory records its extent and size; the sectors are replaced later.
    for (size_t i = 0; i < xa.size(); i++) {
        fs::path placeholder = work / ("xa" + std::to_string(i));
        if (!write_bytes(placeholder, std::vector<uint8_t>(size_t(xa[i].count) * 2048, uint8_t(i + 1)), error))
            return false;
        // With graft points, the left side is the path on the disc and the right side the file
        // that supplies its contents.
        argv.push_back("/" + xa[i].spec->iso_path + "=" + placeholder.string());
    }
    fs::path log = work / "xorriso.log";
    const std::vector<std::string> env = {"SOURCE_DATE_EPOCH=" + std::to_string(spec.source_date_epoch)};
    int rc = run_program(argv, env, log);
    // xorriso has been seen to die by a signal on a heavily loaded machine; its
    // output is repeatable, so one more run is safe.
    if (rc < 0) rc = run_program(argv, env, log);
    // The log goes into the message because it lies in the work folder, which only serves this one
    // build.
    if (rc != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        error = "xorriso failed (status " + std::to_string(rc) + "): " + text;
        return false;
    }
    iso = work / "data.iso";
    return true;
}

// The data track as raw Form 1 sectors; files end with an EOF subheader, XA
// files become Form 2 audio sectors.
bool make_data_track(const fs::path &iso, const fs::path &work, const std::vector<EncodedXa> &xa,
                     std::vector<uint8_t> &track, std::string &error) {
    std::ifstream in(iso, std::ios::binary);
    std::vector<uint8_t> user((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Integer division ignores any bytes after the last full 2048-byte sector.
    const uint32_t count = uint32_t(user.size() / 2048);
    track.assign(size_t(count) * kCdRawSectorBytes, 0);
    std::vector<uint8_t> submode(count, kSubData);
    // The four bytes are file number, channel, submode and coding. This first pass marks every
    // sector as plain data, since the file ends are unknown until the directory can be read.
    const uint8_t plain[4] = {0, 0, kSubData, 0};
    for (uint32_t lba = 0; lba < count; lba++)
        cd_sector_make_mode2_form1(&track[size_t(lba) * kCdRawSectorBytes], lba, plain, &user[size_t(lba) * 2048]);

    // The reader opens a file, not memory, so the raw track is written out once to look up where
    // each file lies.
    fs::path probe = work / "probe.bin";
    if (!write_bytes(probe, track, error)) return false;
    PS1::ISOReader reader;
    if (!reader.Open(probe.string())) {
        error = "made data track does not open";
        return false;
    }
    auto mark_eof = [&](const PS1::ISOFileEntry &e) {
        // Empty files have no last sector, and data_length - 1 would wrap for them.
        if (!e.is_directory && e.data_length > 0) {
            // Subtracting one before the division keeps exact multiples in their own last sector:
            // 2048 bytes give extent + 0, 2049 bytes give extent + 1.
            uint64_t last = uint64_t(e.extent_lba) + (e.data_length - 1) / 2048;
            if (last < count) submode[last] = kSubDataEof;
        }
    };
    for (const auto &e : reader.ListFiles("")) {
        mark_eof(e);
        if (e.is_directory)
            for (const auto &sub : reader.ListFiles(e.name)) mark_eof(sub);
    }
    // Marked sectors are rebuilt whole from the user data instead of having one byte changed,
    // because the error detection code of the sector covers the subheader too.
    for (uint32_t lba = 0; lba < count; lba++) {
        if (submode[lba] == kSubData) continue;
        const uint8_t sub[4] = {0, 0, submode[lba], 0};
        cd_sector_make_mode2_form1(&track[size_t(lba) * kCdRawSectorBytes], lba, sub, &user[size_t(lba) * 2048]);
    }
    // This must follow the end-of-file pass. That pass also marks the last sector of each
    // placeholder, and rebuilding it as Form 1 afterwards would destroy the audio written here.
    for (const EncodedXa &x : xa) {
        PS1::ISOFileEntry e;
        // The length must match what make_iso wrote and the extent must lie inside the track;
        // otherwise the loop below would write over other files or past the buffer. A 17-sector XA
        // file is recorded as 17 * 2048 = 34816 bytes.
        if (!reader.FindFile(x.spec->iso_path, e) || e.data_length != x.count * 2048u ||
            uint64_t(e.extent_lba) + x.count > count) {
            error = x.spec->iso_path + ": XA file not found in the made image";
            return false;
        }
        for (uint32_t s = 0; s < x.count; s++) {
            uint32_t lba = e.extent_lba + s;
            cd_sector_make_mode2_form2(&track[size_t(lba) * kCdRawSectorBytes], lba, &x.subheaders[size_t(s) * 4],
                                       &x.sectors[size_t(s) * kXaSectorDataBytes]);
        }
    }
    return true;
}

// Stored pregap of silence, then the samples, padded to whole sectors.
bool make_audio_track(const fs::path &wav, std::vector<uint8_t> &track, std::string &error) {
    PcmAudio pcm;
    if (!wav_read(wav, pcm, error)) return false;
    if (pcm.rate != 44100 || pcm.channels != 2) {
        error = wav.string() + ": CD audio needs 44100 Hz stereo";
        return false;
    }
    // A 2352-byte sector holds 588 stereo frames of four bytes. 588 frames take one sector and 589
    // take two; an empty WAV still gets one, so the track has content after its pregap.
    size_t sectors = (pcm.frames() + 587) / 588;
    if (sectors == 0) sectors = 1;
    // The zero fill is the silence of the pregap and also pads the last sector.
    track.assign((kAudioPregapSectors + sectors) * kCdRawSectorBytes, 0);
    uint8_t *p = &track[kAudioPregapSectors * kCdRawSectorBytes];
    // Writing byte by byte gives the order the disc needs on any host.
    for (int16_t s : pcm.samples) {  // little-endian, left first
        *p++ = uint8_t(s);
        *p++ = uint8_t(uint16_t(s) >> 8);
    }
    return true;
}

// Formats a sector count as minutes, seconds and frames, at 75 frames a second and 4500 a minute.
// 4650 becomes 01:02:00.
std::string msf(uint32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

}  // namespace

// Rounds up to whole sectors. The minimum of one matters to encode_xa, which subtracts one from
// the result.
uint32_t xa_sector_count(size_t frames, bool stereo) {
    size_t per = stereo ? kXaStereoFramesPerSector : kXaMonoSamplesPerSector;
    return uint32_t(std::max<size_t>(1, (frames + per - 1) / per));
}

// The cast to unsigned char keeps bytes of 0x80 and above, as in UTF-8 names, from comparing as
// negative and being taken for control characters. The first message leaves the name out, as it
// would print those characters.
bool disc_name_is_valid(const std::string &name, std::string &error) {
    // A control character (a line break above all) would end the cue sheet's
    // FILE line early: the sheet would not open.
    if (std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; })) {
        error = "bad --name: it holds a control character (a line break, a tab, ...)";
        return false;
    }
    // A double quote would close the quoted name in the FILE line, and a slash or backslash could
    // lead out of the output folder.
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\\"") != std::string::npos) {
        error = "bad --name '" + name + "': it must be one file name, without folders";
        return false;
    }
    return true;
}

bool build_disc(const DiscSpec &spec, DiscResult &result, std::string &error) {
    // Clears values from an earlier call. The result is meaningful only when the function returns
    // true, since some fields are filled before the files are written.
    result = DiscResult{};
    if (!disc_name_is_valid(spec.name, error)) return false;
    if (spec.out_dir.empty()) {
        error = "no output folder";
        return false;
    }
    // The data track is the first of the 99, which leaves 98 for audio.
    if (spec.audio_tracks.size() > 98) {
        error = "a CD holds at most 99 tracks";
        return false;
    }
    std::error_code ec;
    // The overloads with an error code report failure by their result, so an unreadable path leads
    // to the message below and not to an exception.
    if (!spec.source_dir.empty() && !fs::is_directory(spec.source_dir, ec)) {
        error = "--files " + spec.source_dir.string() + ": " +
                (fs::exists(spec.source_dir, ec) ? "not a folder" : "no such folder");
        return false;
    }
    ToolOutputDir out;  // outlives the work folder's cleanup
    if (!out.create(spec.out_dir, error)) return false;
    MkdiscWorkFolder work_folder;
    if (!work_folder.create(spec.out_dir, spec.name, error)) return false;
    const fs::path &work = work_folder.path();

    std::vector<EncodedXa> xa(spec.xa_files.size());
    for (size_t i = 0; i < xa.size(); i++)
        if (!encode_xa(spec.xa_files[i], xa[i], error)) return false;
    fs::path iso;
    std::vector<uint8_t> data;
    if (!make_iso(spec, work, xa, iso, error) || !make_data_track(iso, work, xa, data, error)) return false;
    std::vector<std::vector<uint8_t>> tracks = {std::move(data)};
    for (const auto &wav : spec.audio_tracks) {
        tracks.emplace_back();
        if (!make_audio_track(wav, tracks.back(), error)) return false;
    }
    result.data_sectors = uint32_t(tracks[0].size() / kCdRawSectorBytes);

    std::string cue;
    uint32_t disc_lba = 0;
    for (size_t t = 0; t < tracks.size(); t++) {
        const bool audio = t > 0;
        char number[24];
        std::snprintf(number, sizeof number, "%02zu", t + 1);
        // With a 1000-sector data track in a single BIN, the first audio track has INDEX 00 at
        // 00:13:25 and INDEX 01, 150 sectors later, at 00:15:25. When split, each file counts from
        // zero, giving 00:00:00 and 00:02:00.
        uint32_t file_offset = disc_lba;  // single BIN: positions count from the start of the disc
        if (spec.split || t == 0) {
            std::string bin = spec.split ? spec.name + " (Track " + number + ").bin" : spec.name + ".bin";
            result.bins.push_back(spec.out_dir / bin);
            cue += "FILE \"" + bin + "\" BINARY\n";
        }
        if (spec.split) file_offset = 0;
        cue += std::string("  TRACK ") + number + (audio ? " AUDIO\n" : " MODE2/2352\n");
        if (audio) {
            cue += "    INDEX 00 " + msf(file_offset) + "\n";
            cue += "    INDEX 01 " + msf(file_offset + kAudioPregapSectors) + "\n";
            // Start positions count from the start of the disc in both layouts and point past the
            // pregap, to where the sound begins.
            result.track_start_lba.push_back(disc_lba + kAudioPregapSectors);
        } else {
            cue += "    INDEX 01 " + msf(file_offset) + "\n";
            result.track_start_lba.push_back(disc_lba);
        }
        // The track size already includes the stored pregap, so nothing more is added for it.
        disc_lba += uint32_t(tracks[t].size() / kCdRawSectorBytes);
    }
    // Every file is finished in the work folder first; the BINs and the cue
    // then replace the old ones together, so a failure never pairs a new BIN
    // with an old cue sheet.
    result.cue = spec.out_dir / (spec.name + ".cue");
    std::vector<std::pair<fs::path, fs::path>> moves;
    // Writes one file under a temporary name and records where it belongs. The name is taken from
    // the number of moves so far (new.0, new.1 and so on), so it must be formed before the new
    // entry is added.
    auto stage = [&](const fs::path &target, std::string_view bytes) {
        const fs::path staged = work / ("new." + std::to_string(moves.size()));
        moves.emplace_back(staged, target);
        if (psx_write_file_atomic(staged, bytes, &error)) return true;
        // The user knows the file by its own name, not by the staging one.
        const size_t at = error.find(staged.string());
        if (at != std::string::npos) error.replace(at, staged.string().size(), target.string());
        return false;
    };
    auto as_text = [](const std::vector<uint8_t> &t) {
        return std::string_view(reinterpret_cast<const char *>(t.data()), t.size());
    };
    if (spec.split) {
        for (size_t t = 0; t < tracks.size(); t++)
            if (!stage(result.bins[t], as_text(tracks[t]))) return false;
    } else {
        std::string whole;
        // Tracks are joined in cue order without gaps, which is what makes the disc positions in
        // the sheet valid offsets into this one file.
        for (const auto &t : tracks) whole.append(as_text(t));
        if (!stage(result.bins[0], whole)) return false;
    }
    // The replacement starts only if the cue sheet, the last file, was staged as well.
    if (!stage(result.cue, cue) || !psx_replace_files_together(moves, work, &error)) return false;
    out.keep();
    return true;
}
