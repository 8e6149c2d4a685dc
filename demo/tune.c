#include "tune.h"

#include "assets/asset_format.h"
#include "bios.h"

#define SPU16(offset) (*(volatile uint16_t *)(0x1F801C00u + (offset)))
#define VOICE(v, reg) SPU16((v)*16 + (reg))
#define SPU_MAIN_VOL_L 0x180
#define SPU_MAIN_VOL_R 0x182
#define SPU_REVERB_VOL_L 0x184
#define SPU_REVERB_VOL_R 0x186
#define SPU_KON 0x188
#define SPU_KOFF 0x18C
#define SPU_EON 0x198
#define SPU_REVERB_BASE 0x1A2
#define SPU_TRANSFER_ADDR 0x1A6
#define SPU_FIFO 0x1A8
#define SPU_CNT 0x1AA
#define SPU_TRANSFER_CTRL 0x1AC
#define SPU_STAT 0x1AE
#define SPU_REVERB_CONFIG 0x1C0

#define I_MASK (*(volatile uint32_t *)0x1F801074)
#define IRQ_TIMER1 0x020u

#define TIMER1_MODE (*(volatile uint32_t *)0x1F801114)
#define TIMER1_TARGET (*(volatile uint32_t *)0x1F801118)
/* Counts scanlines, back to 0 and an interrupt at the target, again and again. */
#define TIMER1_MODE_STEPS 0x0158u

#define SPUCNT_ON 0xC080u /* enabled, unmuted, reverb master on */
#define WAVE_ADDRESS 0x1000u
#define REVERB_ADDRESS 0x70000u
#define SCANLINES_PER_STEP 2100u /* 8 frames */
#define STEPS 32

/* Pitches of C5..B5 for the instrument's 28-sample period (0x1000 plays it at 1575 Hz). */
static const uint16_t s_octave5[12] = {1361, 1442, 1527, 1618, 1714, 1816, 1924, 2039, 2160, 2289, 2425, 2569};

/* MIDI note numbers, 0 rests. */
static const uint8_t s_melody[STEPS] = {72, 76, 79, 84, 83, 79, 76, 79, 77, 81, 84, 81, 79, 76, 72, 74,
                                        76, 79, 84, 88, 86, 83, 79, 83, 84, 0,  79, 0,  72, 0,  0,  0};
static const uint8_t s_bass[STEPS / 4] = {48, 52, 53, 55, 48, 55, 48, 48};
static const uint8_t s_arp[4] = {0, 7, 12, 7};

/* An echoing hall: the reverb unit's 32 settings, in register order. */
static const uint16_t s_reverb[32] = {
    0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0, 0x0904,
    0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E, 0x050F, 0x0305,
    0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080, 0x5000, 0x5000,
};

static volatile uint32_t s_step;

static uint16_t pitch_of(uint32_t note) {
    int octave = (int)(note / 12) - 6; /* note 72 is C5: octave 0 of the table */
    uint32_t p = s_octave5[note % 12];
    return (uint16_t)(octave >= 0 ? p << octave : p >> -octave);
}

/* The instrument's ADPCM blocks (the disc's file) go into sound RAM. */
static void upload_wave(const uint16_t *blocks) {
    SPU16(SPU_CNT) = SPUCNT_ON;
    SPU16(SPU_TRANSFER_CTRL) = 0x0004;
    SPU16(SPU_TRANSFER_ADDR) = WAVE_ADDRESS / 8;
    for (int i = 0; i < DEMO_TUNE_BYTES / 2; ++i) SPU16(SPU_FIFO) = blocks[i];
    SPU16(SPU_CNT) = SPUCNT_ON | 0x10; /* manual write */
    while (SPU16(SPU_STAT) & 0x400) {}
    SPU16(SPU_CNT) = SPUCNT_ON;
}

static void set_voice(int v, uint16_t volume) {
    VOICE(v, 0) = volume;
    VOICE(v, 2) = volume;
    VOICE(v, 6) = WAVE_ADDRESS / 8;
    VOICE(v, 8) = 0x286A;  /* quick attack, decay to about two thirds */
    VOICE(v, 10) = 0xD22E; /* slow exponential fade while held, quick release */
}

static void play(int v, uint32_t note) {
    if (!note) {
        SPU16(SPU_KOFF) = (uint16_t)(1u << v);
        return;
    }
    VOICE(v, 4) = pitch_of(note);
    SPU16(SPU_KON) = (uint16_t)(1u << v);
}

/* Plays the next step of the tune; the kernel's root counter 1 event calls it. */
static void next_step(void) {
    uint32_t step = s_step++ % STEPS;
    play(0, s_melody[step]);
    if (step % 4 == 0) play(1, s_bass[step / 4] - 12);
    uint32_t bass = s_bass[step / 4];
    play(2, bass + 12 + s_arp[step % 4]);
}

void tune_init(const uint16_t *instrument) {
    upload_wave(instrument);
    SPU16(SPU_REVERB_BASE) = REVERB_ADDRESS / 8;
    for (int i = 0; i < 32; ++i) SPU16(SPU_REVERB_CONFIG + i * 2) = s_reverb[i];
    set_voice(0, 0x1680);
    set_voice(1, 0x0B40);
    set_voice(2, 0x06C0);
    SPU16(SPU_EON) = 0x0007;
    SPU16(SPU_REVERB_VOL_L) = 0x2000;
    SPU16(SPU_REVERB_VOL_R) = 0x2000;
    SPU16(SPU_MAIN_VOL_L) = 0x3FFF;
    SPU16(SPU_MAIN_VOL_R) = 0x3FFF;
    s_step = 0;
    next_step(); /* the first step plays at once */
    bios_enable_event(bios_open_event(BIOS_EVENT_RCNT(1), BIOS_EVENT_SPEC_INTERRUPT, BIOS_EVENT_MODE_CALL, next_step));
    TIMER1_TARGET = SCANLINES_PER_STEP;
    TIMER1_MODE = TIMER1_MODE_STEPS;
    I_MASK |= IRQ_TIMER1;
}

uint32_t tune_steps_played(void) { return s_step; }

uint32_t tune_voice_level(int voice) { return VOICE(voice, 12) & 0x7FFF; }
