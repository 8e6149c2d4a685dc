/* Inputs and read-backs of the gte_check guest program, shared with its host
   test (which runs the same commands on the host's GTE). */
#pragma once
#include <stdint.h>

/* {register, value} written with CTC2, then with MTC2. */
static const uint32_t gte_check_ctrl[][2] = {
    {0, 0x01001000},  /* RT11 1.0, RT12 1/16 */
    {1, 0x0080FE00},  /* RT13 -1/8, RT21 1/32 */
    {2, 0x00400F00},  /* RT22 15/16, RT23 1/64 */
    {3, 0x0200FF00},  /* RT31 -1/16, RT32 1/8 */
    {4, 0x00001000},  /* RT33 1.0 */
    {5, 100},         /* TRX */
    {6, 0xFFFFFFCE},  /* TRY -50 */
    {7, 2000},        /* TRZ */
    {24, 160 << 16},  /* OFX */
    {25, 120 << 16},  /* OFY */
    {26, 300},        /* H */
    {27, 0xFFFFFF00}, /* DQA */
    {28, 0x01000000}, /* DQB */
    {29, 0x155},      /* ZSF3 */
    {30, 0x100},      /* ZSF4 */
};
static const uint32_t gte_check_data[][2] = {
    {0, 0xFF380064}, /* V0 (100, -200, */
    {1, 300},        /*     300) */
    {2, 0x0032FE70}, /* V1 (-400, 50, */
    {3, 0xFFFFFF9C}, /*     -100) */
    {4, 0x8AD07530}, /* V2 (30000, -30000, 100): off screen, saturates */
    {5, 100},
};

/* Commands: RTPS, RTPT, NCLIP, AVSZ3 (sf = 1). After each, the data registers
   below and FLAG are read back in this order. */
#define GTE_CHECK_RTPS 0x0180001
#define GTE_CHECK_RTPT 0x0280030
#define GTE_CHECK_NCLIP 0x1400006
#define GTE_CHECK_AVSZ3 0x158002D
static const uint32_t gte_check_commands[] = {GTE_CHECK_RTPS, GTE_CHECK_RTPT, GTE_CHECK_NCLIP, GTE_CHECK_AVSZ3};
static const uint32_t gte_check_reads[] = {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 24, 25, 26, 27};
#define GTE_CHECK_READS (sizeof gte_check_reads / sizeof gte_check_reads[0])
#define GTE_CHECK_RESULT_WORDS (4 * (GTE_CHECK_READS + 1))
