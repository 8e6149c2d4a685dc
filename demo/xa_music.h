/* The intro's music: the disc's XA-ADPCM file streamed by the drive into the
   SPU's CD input. The drive reads the file at single speed, plays the
   music's channel as its sectors pass (the others are filtered out) and
   pauses at the file's end, so nothing is read into RAM; the demo takes one
   answer a frame, like the CD audio track's (cd_audio.h). */
#pragma once
#include <stdint.h>

/* Finds the file, routes the drive's audio to the SPU and starts the stream.
   0 on success, -1 when the file is missing or the drive refused. */
int xa_music_start(void);

/* Takes the drive's pending answer, if any: the end of the file's stream
   ends the music. Call once a frame while it plays. */
void xa_music_poll(void);

/* Pauses the drive and silences the CD input if the music still plays:
   before the drive is given something else to do. */
void xa_music_stop(void);

/* Whether the music still plays (neither its end nor a stop since the start). */
int xa_music_playing(void);

/* Frames polled while the music played, since the start. */
uint32_t xa_music_frames(void);
