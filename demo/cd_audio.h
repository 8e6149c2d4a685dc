/* The disc's CD audio track, played by the drive straight into the SPU's CD
   input during part of the scene. The drive is driven by polling its
   registers, like the BIOS's drive library, once the assets are read: the
   demo starts the track, then takes one answer a frame (a position report or
   the track's end) without waiting. */
#pragma once
#include <stdint.h>

/* Routes the drive's audio unchanged to the SPU's CD input at full volume,
   asks for position reports and plays the audio track `track` (1..99).
   0 on success, -1 when the drive refused or did not answer. */
int cd_audio_play(uint32_t track);

/* Takes the drive's pending answer, if any: a position report or the end of
   the track. Call once a frame while the track plays. */
void cd_audio_poll(void);

/* Whether the track still plays (no end seen since cd_audio_play). */
int cd_audio_playing(void);

/* Position reports taken since cd_audio_play. */
uint32_t cd_audio_reports(void);

/* The last report: track (BCD) in bits 24..31, then minute, second (its
   0x80 bit set for a position within the track) and sector, BCD each. */
uint32_t cd_audio_position(void);
