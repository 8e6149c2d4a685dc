#pragma once
// What the capture store shares with the preserve writer and the autocapture.
#include <atomic>
#include <cstdint>

// Main RAM and its pages as the capture code counts them.
constexpr uint32_t kCaptureRamSize = 0x200000;
constexpr uint32_t kCapturePage = 4096;

extern std::atomic<bool> g_capture_enabled;
extern std::atomic<bool> g_capture_active;  // set by the first CD-ROM DMA after the game started

// Executed-page mask of [lo, hi) widened by one page each side, from the
// given executed bitmap: pages whose 32 bitmap words are not all zero.
void capture_executed_pages(uint32_t lo, uint32_t hi, const uint64_t *executed_bits, uint32_t mask[16]);

// The preserve writer (started with the path) and its shutdown.
bool preserve_writer_start();
void preserve_writer_reset();
void autocapture_reset();
