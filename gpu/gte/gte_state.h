#pragma once
// The GTE's working record and the register rules on the raw register words.
//
// The 32 data and 32 control words are the only copy of the GTE between
// commands; a command unpacks them into a GTEState, runs, and writes back.
// Everything here runs on the emulation thread.
#include <cstdint>

namespace PSXTovrel::GTE {

struct GTEState {
    int16_t VX0, VY0, VZ0;
    int16_t VX1, VY1, VZ1;
    uint32_t VXY2;  // VX2 in bits 0-15, VY2 in 16-31
    int16_t VZ2;
    uint32_t SXY0, SXY1, SXY2, SXYP;
    uint16_t SZ0, SZ1, SZ2, SZ3;
    uint32_t RGBC;
    uint32_t RGB0, RGB1, RGB2;
    int16_t RT[9];  // row-major
    int32_t TRX, TRY, TRZ;
    int16_t LLM[9];
    int32_t RBK, GBK, BBK;
    int16_t LCM[9];
    int32_t RFC, GFC, BFC;
    int32_t OFX, OFY;
    uint16_t H;
    int16_t DQA;
    int32_t DQB;
    int16_t ZSF3, ZSF4;
    int16_t IR0, IR1, IR2, IR3;
    int32_t MAC0, MAC1, MAC2, MAC3;
    uint16_t OTZ;
    uint32_t LZCS, LZCR;
    uint32_t FLAG;
};

// Fills the record from the register words (SXYP from SXY2, FLAG without its
// low 12 bits, LZCR counted from LZCS).
void unpack(GTEState &s, const uint32_t *data, const uint32_t *ctrl);
// Writes the record back: data words in canonical form (RES1 0, IRGB/ORGB from
// IR1-IR3, LZCS/LZCR as stored) and FLAG; the other control words never change.
void pack(const GTEState &s, uint32_t *data, uint32_t *ctrl);
// Writes every control word from the record (the register moves on a record use it).
void pack_ctrl(const GTEState &s, uint32_t *ctrl);

}  // namespace PSXTovrel::GTE

// Register rules on the raw words (n is taken modulo 256; n >= 32 reads 0 and
// ignores writes). Writes canonicalise the backing first. These do not notify
// precise-vertex tracking; the CPU entry points in gpu/gte/gte.h do.
uint32_t gte_regs_read_data(const uint32_t *data, uint32_t n);
uint32_t gte_regs_read_ctrl(const uint32_t *ctrl, uint32_t n);
void gte_regs_write_data(uint32_t *data, uint32_t *ctrl, uint32_t n, uint32_t value);
void gte_regs_write_ctrl(uint32_t *data, uint32_t *ctrl, uint32_t n, uint32_t value);
// Brings every word into its canonical form; FLAG is left alone.
void gte_regs_canonicalize(uint32_t *data, uint32_t *ctrl);

// 15-bit colour of IR1-IR3: each component 0 for IR <= 0, else min(31, IR >> 7).
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3);
// Number of leading bits equal to bit 31 (32 for 0 and FFFFFFFFh).
uint32_t gte_lzcr(uint32_t lzcs);
