/*
 * Streams a music file from the disc by sending the drive a short series of commands, then tracks
 * whether it still plays. xa_music_start sets s_playing only once the whole series has succeeded;
 * poll and stop do nothing while it is clear.
 */
#include "xa_music.h"

#include "assets/asset_format.h"
#include "cd_iso.h"
#include "cd_port.h"

#define CMD_SETLOC 0x02
#define CMD_PAUSE 0x09
#define CMD_DEMUTE 0x0C
#define CMD_SETFILTER 0x0D
#define CMD_SETMODE 0x0E
#define CMD_READS 0x1B
/* XA-ADPCM to the SPU, only the filter's file and channel, pause at the
   file's end; single speed, the pace the file's interleave is made for. */
#define MODE_XA_STREAM 0x4A

static uint8_t s_sector[CD_SECTOR_BYTES] __attribute__((aligned(4)));
static int s_playing;
static uint32_t s_frames;

int xa_music_start(void) {
    cd_file file;
    s_playing = 0;
    s_frames = 0;
    if (cd_iso_find("\\" DEMO_MUSIC_NAME ";1", &file, s_sector) != CD_OK || file.is_dir) return -1;
    const uint32_t a = file.lba + 150; /* positions count the 2-second lead-in */
    const uint8_t filter[2] = {DEMO_MUSIC_FILE, DEMO_MUSIC_CHANNEL}, mode = MODE_XA_STREAM;
    /* Minute, second and frame at 75 frames a second, in BCD. For lba 10000, a is 10150, which
       gives 02:15:25. */
    const uint8_t where[3] = {cd_port_bcd(a / 4500), cd_port_bcd(a / 75 % 60), cd_port_bcd(a % 75)};
    cd_port_route_to_spu();
    /* Filter, mode and position are set before the read starts; the first command that fails ends
       the series. */
    if (cd_port_command(CMD_DEMUTE, 0, 0) || cd_port_command(CMD_SETFILTER, filter, 2) ||
        cd_port_command(CMD_SETMODE, &mode, 1) || cd_port_command(CMD_SETLOC, where, 3) ||
        cd_port_command(CMD_READS, 0, 0))
        return -1;
    s_playing = 1;
    return 0;
}

void xa_music_poll(void) {
    if (!s_playing) return;
    ++s_frames;
    const int irq = cd_port_pending();
    if (!irq) return;
    uint8_t answer[8];
    cd_port_take_answer(answer);
    /* Other answers are taken and dropped, and the music goes on. */
    if (irq == CD_PORT_DATA_END) s_playing = 0;
}

void xa_music_stop(void) {
    if (!s_playing) return;
    s_playing = 0;
    cd_port_command(CMD_PAUSE, 0, 0);
}

int xa_music_playing(void) { return s_playing; }

uint32_t xa_music_frames(void) { return s_frames; }
