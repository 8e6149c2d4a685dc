// The sound and movie-decoder commands: SPU registers, voices, RAM and
// events, the audio trace's taps and events with a WAV dump, and the MDEC
// state and event ring. The SPU and audio commands refuse with "err".
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/audio/audio_output.h"
#include "devices/audio/audio_trace.h"
#include "devices/mdec/mdec.h"
#include "devices/spu/spu.h"
#include "diagnostics/commands/debug_ring_walk.h"
#include "diagnostics/server/debug_command_handlers.h"
#include "diagnostics/server/debug_json.h"
#include "diagnostics/server/debug_paths.h"
#include "diagnostics/server/debug_server.h"
#include "diagnostics/server/debug_server_internal.h"
#include "platform/env/psx_env.h"

namespace {

using ull = unsigned long long;

// The text goes between the quotes as it stands, with no escaping, so a caller must pass a plain
// string without quotes, backslashes or control characters, as the literals below are.
void send_err(int32_t id, const char *text) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, text);
}

// The kind is the index into the table, so the order of the names must follow the event numbers: 3
// gives END_STOP, while 0 and anything from 6 up give "?". A new kind needs both a name at the end
// and a higher bound.
const char *spu_event_name(unsigned kind) {
    static const char *const names[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind <= 5 ? names[kind] : "?";
}

// Works as spu_event_name does, with eleven entries for kinds 0 to 10; the bound and the table
// must grow together, or the index would run past the end.
const char *audio_event_name(unsigned kind) {
    static const char *const names[] = {"?",      "REG",     "RENDER", "SKIP",    "UNDERRUN", "MUTE",
                                        "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
    return kind <= 10 ? names[kind] : "?";
}

// Kind 0 and kinds above 11 both read "unknown", so a client can't tell the two apart by name.
const char *mdec_event_name(unsigned kind) {
    static const char *const names[] = {"unknown",       "reset",       "ctrl_write",     "cmd_begin",
                                        "cmd_done",      "decode_done", "dma_in_start",   "dma_in_end",
                                        "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return kind <= 11 ? names[kind] : "unknown";
}

// A count, read as base-0 text when the request gives one, else as an integer.
int64_t read_signed(const char *line, const char *key, int64_t fallback) {
    // Room for any 64-bit number: at most 20 characters in decimal with its sign, or 18 in hex
    // with the prefix.
    char text[40];
    // Base 0 lets the prefix choose the radix: "0x100" is 256, "010" is octal 8 and "-1" stays
    // negative. Text without digits gives 0, not the fallback. Only this path carries a full
    // 64-bit value, since the integer path narrows the fallback to 32 bits; the fallbacks used
    // here, -1 and 0, fit.
    if (json_get_str(line, key, text, sizeof text) && *text) return std::strtoll(text, nullptr, 0);
    return json_get_int(line, key, (int32_t)fallback);
}

}  // namespace

// --- FMV quiet flag ---

namespace {
// Holds 0 or 1 and is written only by debug_server_set_fmv_quiet, which lets it become 1 only when
// the environment flag permits.
int32_t s_fmv_quiet;
int s_fmv_quiet_allowed = -1;  // PSX_DEBUG_FMV_QUIET, read on the first call
}  // namespace

// Returns the state now in force, not the one asked for: a request to switch on gives 0 when the
// environment flag is off, so a caller has to look at the result.
int debug_server_set_fmv_quiet(int on) {
    // The flag is kept after the first read, so a later change to the environment has no effect in
    // this process.
    if (s_fmv_quiet_allowed < 0) s_fmv_quiet_allowed = psx_env_flag(PsxEnv::PSX_DEBUG_FMV_QUIET);
    s_fmv_quiet = on && s_fmv_quiet_allowed ? 1 : 0;
    return s_fmv_quiet;
}

int debug_server_fmv_quiet() { return s_fmv_quiet ? 1 : 0; }

// --- SPU ---

void dbgcmd_spu_status(int32_t id, const char *) {
    // Zeroed first, so a field its getter leaves alone prints as 0. The two structs are filled by
    // separate calls and overlap in meaning; the reply takes the volumes, counters and active mask
    // from d, and the voice masks, IRQ, reverb and noise state from g.
    SpuDebugInfo d{};
    SpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    // The arguments must keep the order and types of the placeholders. A hex width such as %06X is
    // only a minimum, so the & masks are what hold a field to its digits: 0xFFFFFF leaves 24 bits,
    // one per voice. The main volumes are cast to int16_t to print signed, so 0xC000 shows as
    // -16384.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
        "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
        "\"sweep_main\":%u}",
        id, d.spucnt, d.active_mask & 0xFFFFFFu, (int16_t)d.main_vol_l, (int16_t)d.main_vol_r, d.cd_vol_l, d.cd_vol_r,
        d.key_on_count, (ull)d.render_frames, (ull)d.nonzero_frames, d.last_peak, d.peak, d.cd_frame_count,
        (ull)d.cd_push_frames, (ull)d.cd_overflow_frames, (ull)d.cd_underflow_frames, g.pmon & 0xFFFFFFu,
        g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_write,
        g.reverb_base & 0xFFFFFu, g.rev_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise_lfsr,
        g.sweep_l_mask & 0xFFFFFFu, g.sweep_r_mask & 0xFFFFFFu, g.main_sweep_bits);
}

void dbgcmd_spu_voices(int32_t id, const char *) {
    DebugText t;
    // The size is fixed because the voice count is: 24 entries of under 400 characters each, plus
    // the header, stay well below 16,384. New fields per voice eat into that margin.
    if (!debug_text_open(&t, 16384)) return send_err(id, "alloc");
    SpuGlobalState g{};
    spu_get_global_state(&g);
    debug_text_add(
        &t,
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
        "\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.spucnt, g.main_vol_l, g.main_vol_r, g.kon & 0xFFFFFFu, g.koff & 0xFFFFFFu, g.pmon & 0xFFFFFFu,
        g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.active_mask & 0xFFFFFFu);
    // Voice v here is bit v of the masks in the header, whose six hex digits cover the same 24
    // voices.
    for (int v = 0; v < 24; v++) {
        SpuVoiceState s{};
        spu_get_voice_state(v, &s);
        // The comma goes before every entry but the first, which leaves none after the last. Some
        // keys differ from their fields: "loop" is the repeat register, "sample_idx" is sample_pos
        // and "phase" is the pitch counter, whereas "env_phase" is the envelope's stage. The cast
        // of env_level to uint16_t keeps a negative level from being sign-extended to eight
        // digits.
        debug_text_add(&t,
                       "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                       "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                       "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                       "\"phase\":%u,\"env\":\"0x%04X\",\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
                       v ? "," : "", v, s.active, s.vol_l, s.vol_r, s.pitch, s.start, s.repeat, s.adsr_lo, s.adsr_hi,
                       (uint32_t)s.cur_addr & 0xFFFFFu, (uint32_t)s.repeat_addr & 0xFFFFFu, s.block_flags, s.sample_pos,
                       s.pitch_counter, (uint16_t)s.env_level, s.env_phase, s.cur_vol_l, s.cur_vol_r);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_spu_ram(int32_t id, const char *line) {
    const uint32_t addr = (uint32_t)json_get_int(line, "addr", 0);
    const uint32_t want = (uint32_t)debug_clamp(json_get_int(line, "len", 16), 1, 4096);
    std::vector<uint8_t> bytes(want);
    DebugText t;
    // Two hex digits per byte, and 128 for the header and tail: the largest request, 4,096 bytes,
    // opens 8,320. The size comes from the length asked for, since the copy is made only
    // afterwards.
    if (!debug_text_open(&t, 2 * (std::size_t)want + 128)) return send_err(id, "alloc");
    // The returned length, not the requested one, goes into the reply and bounds the loop, so
    // bytes that weren't copied are not shown as RAM contents.
    const uint32_t len = spu_ram_peek(addr, bytes.data(), want);
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, len);
    for (uint32_t i = 0; i < len; i++) debug_text_add(&t, "%02X", bytes[i]);
    debug_text_add(&t, "\"}");
    debug_text_send(&t);
}

void dbgcmd_spu_events(int32_t id, const char *line) {
    const int32_t want = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    std::vector<SpuEvent> events((std::size_t)want);
    const int n = spu_event_get(events.data(), want);
    DebugText t;
    // Sized by the events actually returned, at 256 characters for each and 256 for the header;
    // three events open 1,024. A longer entry format must stay within its share.
    if (!debug_text_open(&t, 256 * (std::size_t)n + 256)) return send_err(id, "alloc");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"events\":[", id, (ull)spu_event_total(),
                   n);
    // "count" in the header is the number of entries written here, while "total" is the recorder's
    // own counter and may be larger.
    for (int i = 0; i < n; i++) {
        const SpuEvent &e = events[(std::size_t)i];
        debug_text_add(&t,
                       "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":\"0x%05X\","
                       "\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                       i ? "," : "", (ull)e.sequence, e.host_frame, spu_event_name(e.kind), e.voice, e.pitch,
                       e.address & 0xFFFFFu, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_spu_events_reset(int32_t id, const char *) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// --- Audio trace and output ---

void dbgcmd_audio_stats(int32_t id, const char *) {
    AudioTraceStats s{};
    audio_trace_get_stats(&s);
    DebugText t;
    if (!debug_text_open(&t, 4096)) return send_err(id, "alloc");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    static const char *const names[] = {"spu_out", "cd_in", "host"};
    // The tap number indexes the names and the statistics arrays and is also passed to
    // audio_trace_tap_rate, so the three names must stay in the trace's tap order.
    for (int tap = 0; tap < 3; tap++)
        debug_text_add(&t,
                       "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%d}",
                       tap ? "," : "", names[tap], (ull)s.frames_written[tap], (ull)s.nonsilent_frames[tap],
                       (ull)s.loud_frames[tap], s.peak[tap], audio_trace_tap_rate(tap));
    debug_text_add(&t,
                   "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                   "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
                   (ull)s.pump_calls, (ull)s.pump_skips, (ull)s.underruns, s.queue_hiwater, s.queue_lowater,
                   (ull)s.mute_events, (ull)s.unmute_events, (ull)s.events);
    // Starting values for the case where the output fills nothing in: the reply then shows zeros,
    // and the mode reads "bridge-pull" because legacy is 0.
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, overflows = 0;
    int legacy = 0, host_rate = 0;
    const int active = psx_audio_out_stats(&fill, &target, &underruns, &overflows, &correction, &legacy, &host_rate);
    // These underruns are the output's own count, apart from the trace's count of the same name
    // one level up. The text before ends in a comma, so this object must follow, and its last two
    // braces close it and the whole reply.
    debug_text_add(&t,
                   "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
                   "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}}",
                   active, legacy ? "legacy-push" : "bridge-pull", host_rate, fill, target, (ull)underruns,
                   (ull)overflows, correction);
    debug_text_send(&t);
}

void dbgcmd_audio_events(int32_t id, const char *line) {
    const int32_t want = debug_clamp(json_get_int(line, "count", 256), 1, 8192);
    std::vector<AudioTraceEvent> events((std::size_t)want);
    const int n = audio_trace_events_get(events.data(), want);
    DebugText t;
    // An entry here is shorter than an SPU event, hence 192 characters each; the largest request,
    // 8,192 events, opens about 1.5 MB.
    if (!debug_text_open(&t, 192 * (std::size_t)n + 256)) return send_err(id, "alloc");
    debug_text_add(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"events\":[", id,
                   (ull)audio_trace_events_total(), n);
    for (int i = 0; i < n; i++) {
        const AudioTraceEvent &e = events[(std::size_t)i];
        debug_text_add(&t, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                       i ? "," : "", (ull)e.sequence, (ull)e.tap0_frames, e.frame, audio_event_name(e.type), e.value,
                       e.argument);
    }
    debug_text_add(&t, "]}");
    debug_text_send(&t);
}

void dbgcmd_audio_wav(int32_t id, const char *line) {
    char name[512];
    if (!json_get_str(line, "path", name, sizeof name) || !*name) return send_err(id, "missing path");
    const int32_t tap = json_get_int(line, "tap", 0);
    const int64_t start = read_signed(line, "start", -1);
    const int64_t count = read_signed(line, "count", 0);
    std::string path, why;
    // Stays -1 when the path is refused, so a bad path and a failed dump end in the same error
    // below. The tap's rate and total are asked for only after a dump has succeeded.
    int64_t frames = -1;
    if (debug_output_path(name, DebugOutputFolder::Working, &path, &why))
        frames = audio_trace_dump_wav(tap, path.c_str(), start, count < 0 ? 0 : count);
    if (frames < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%d,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate(tap), (ull)audio_trace_tap_total(tap));
}

// --- MDEC ---

void dbgcmd_mdec_state(int32_t id, const char *) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    // Several keys differ from the fields behind them: "input_count" is param_count,
    // "decode_macroblocks" is units_done, "decode_stop_reason" is decode_result and
    // "dma_read_underflows" is out_underflows. Match arguments to placeholders by position when
    // changing either.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.param_expected, s.param_count, s.out_len, s.out_pos, s.out_depth, s.out_signed, s.out_bit15,
        s.busy, s.reserved, s.dma_in_enable, s.dma_out_enable, s.last_status, s.units_done, s.blocks_started,
        s.decode_result, s.halfwords_consumed, s.halfwords_at_start, s.dma_in_words, s.out_words_read, s.out_underflows,
        (ull)mdec_debug_get_event_total());
}

void dbgcmd_mdec_trace(int32_t id, const char *line) {
    const uint64_t total = mdec_debug_get_event_total();
    // Only the newest 4,096 events count as still available. With a total of 5,000 the oldest is
    // 904, and the default range below runs from 4,744 to 5,000.
    const uint64_t oldest = total > 4096 ? total - 4096 : 0;
    char text[40];
    uint64_t seq_lo = total > 256 ? total - 256 : 0, seq_hi = total;
    if (json_get_str(line, "seq_lo", text, sizeof text) && *text) seq_lo = std::strtoull(text, nullptr, 0);
    if (json_get_str(line, "seq_hi", text, sizeof text) && *text) seq_hi = std::strtoull(text, nullptr, 0);
    // Each bound is limited on its own, so the range can turn out empty: asking for 100 to 200
    // with a total of 5,000 gives 904 to 200. The reply is then still ok, has no entries and shows
    // the limited bounds.
    if (seq_hi > total) seq_hi = total;
    if (seq_lo < oldest) seq_lo = oldest;
    const int32_t count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    std::vector<MdecTraceEvent> events;
    DebugText t;
    try {
        events.resize((std::size_t)count);
    } catch (...) {
        return debug_send_error(id, "oom");
    }
    // An empty or reversed range skips the copy. Otherwise count limits it, matching the size
    // events was given above.
    const uint32_t n = seq_lo < seq_hi ? mdec_debug_copy_events(seq_lo, seq_hi, events.data(), (uint32_t)count) : 0;
    if (!debug_text_open(&t, 384 * (std::size_t)n + 256)) return debug_send_error(id, "oom");
    debug_text_add(
        &t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        (ull)total, (ull)oldest, (ull)seq_lo, (ull)seq_hi);
    // The first callback turns an index into a pointer into events, which must therefore outlive
    // the walk; the second prints one entry, with a separator the walker supplies. Nothing after
    // this call closes the array or sends the text, so both are left to the walker.
    debug_walk_entries(
        &t, n, false, count, 384 * (std::size_t)n - 128, [&](uint64_t i) { return &events[i]; },
        [&](const MdecTraceEvent &e, const char *sep) {
            debug_text_add(
                &t,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":\"0x%08X\",\"input_count\":%u,"
                "\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,\"blocks\":%u,"
                "\"stop_reason\":%u,\"underruns\":%u}",
                sep, (ull)e.seq, e.frame, mdec_event_name(e.kind), e.value, e.command, e.input_count,
                e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks, e.stop_reason, e.underruns);
            // This command has no filter of its own: every entry it is handed gets printed.
            return true;
        });
}

void dbgcmd_mdec_trace_clear(int32_t id, const char *) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}
