/*
 * Starts a CD audio track and follows it by polling: cd_audio_play resets the counters and sends
 * the commands, then cd_audio_poll takes at most one answer per call until the track ends.
 */
#include "cd_audio.h"

#include "cd_port.h"

#define CMD_PLAY 0x03
#define CMD_DEMUTE 0x0C
#define CMD_SETMODE 0x0E
#define MODE_REPORT 0x04 /* position reports while playing, single speed */

static uint32_t s_reports, s_position;
static int s_playing;

int cd_audio_play(uint32_t track) {
    const uint8_t mode = MODE_REPORT, which = cd_port_bcd(track);
    s_reports = 0;
    s_position = 0;
    s_playing = 0;
    cd_port_route_to_spu();
    if (cd_port_command(CMD_DEMUTE, 0, 0) || cd_port_command(CMD_SETMODE, &mode, 1) ||
        cd_port_command(CMD_PLAY, &which, 1))
        return -1;
    s_playing = 1;
    return 0;
}

void cd_audio_poll(void) {
    /* Once the track has ended, pending answers are left alone for other users of the port. */
    if (!s_playing) return;
    const int irq = cd_port_pending();
    if (!irq) return;
    uint8_t answer[8];
    cd_port_take_answer(answer);
    if (irq == CD_PORT_DATA_READY) {
        ++s_reports;
        /* Bytes 0 and 2 of the report are skipped; track 0x02 at 0x01, 0x83, 0x10 packs to
           0x02018310. */
        s_position = (uint32_t)answer[1] << 24 | (uint32_t)answer[3] << 16 | (uint32_t)answer[4] << 8 | answer[5];
    } else if (irq == CD_PORT_DATA_END) {
        s_playing = 0;
    }
}

int cd_audio_playing(void) { return s_playing; }

uint32_t cd_audio_reports(void) { return s_reports; }

uint32_t cd_audio_position(void) { return s_position; }
