/* The CD-ROM drive's registers for the demo's sound (the CD audio track and
   the XA music): commands sent and answers taken by polling, like the BIOS's
   drive library, so a module can take one answer a frame without waiting. */
#pragma once
#include <stdint.h>

/* The drive's interrupt numbers. */
#define CD_PORT_DATA_READY 1 /* a sector, or a position report while playing */
#define CD_PORT_COMPLETE 2
#define CD_PORT_ACK 3
#define CD_PORT_DATA_END 4 /* the end of a track or of a file's stream */

/* The interrupt the drive signals, 0 when none is pending. */
int cd_port_pending(void);

/* Reads the pending answer's bytes into out[0..7] (missing bytes 0) and
   acknowledges it. */
void cd_port_take_answer(uint8_t out[8]);

/* Sends a command and waits for its first answer; a completion left over
   from an earlier command is taken and passed over. 0 when the drive
   acknowledged, -1 when it refused or did not answer. */
int cd_port_command(uint8_t code, const uint8_t *params, int count);

/* Routes the drive's left and right unchanged to the SPU's CD input at full
   volume, and turns the input on. */
void cd_port_route_to_spu(void);

/* A number 0..99 in binary-coded decimal, as the drive takes it. */
uint8_t cd_port_bcd(uint32_t v);
