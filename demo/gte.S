# GTE access for the demo. Two instructions separate a move to the GTE from a
# command that reads it, and results are read one instruction before use.
    .set noreorder
    .text

# a0: nine 4.12 entries, row by row, into five consecutive control registers.
    .macro gte_matrix_setter name, c0, c1, c2, c3, c4
    .globl \name
\name:
    lw      $t0, 0($a0)
    lw      $t1, 4($a0)
    lw      $t2, 8($a0)
    lw      $t3, 12($a0)
    lhu     $t4, 16($a0)
    ctc2    $t0, \c0
    ctc2    $t1, \c1
    ctc2    $t2, \c2
    ctc2    $t3, \c3
    jr      $ra
    ctc2    $t4, \c4
    .endm

    gte_matrix_setter gte_set_rotation, $0, $1, $2, $3, $4          # rotation
    gte_matrix_setter gte_set_light_matrix, $8, $9, $10, $11, $12   # light directions
    gte_matrix_setter gte_set_colour_matrix, $16, $17, $18, $19, $20  # light colours

# void gte_set_translation(int32_t x, int32_t y, int32_t z)
    .globl gte_set_translation
gte_set_translation:
    ctc2    $a0, $5
    ctc2    $a1, $6
    jr      $ra
    ctc2    $a2, $7

# void gte_set_background(int32_t r, int32_t g, int32_t b)  (x 4096)
    .globl gte_set_background
gte_set_background:
    ctc2    $a0, $13
    ctc2    $a1, $14
    jr      $ra
    ctc2    $a2, $15

# void gte_set_screen(int32_t ofx, int32_t ofy, int32_t h): offsets in pixels.
    .globl gte_set_screen
gte_set_screen:
    sll     $a0, $a0, 16
    sll     $a1, $a1, 16
    ctc2    $a0, $24
    ctc2    $a1, $25
    ctc2    $a2, $26
    li      $t0, 0x155              # ZSF3: 4096 / 3 / 4 (Z range 0..~4K over the OT)
    ctc2    $t0, $29
    li      $t0, 0x100              # ZSF4: 4096 / 4 / 4
    jr      $ra
    ctc2    $t0, $30

# int32_t gte_project3(const Vec3 *a, const Vec3 *b, const Vec3 *c, uint32_t sxy[3])
# RTPT then NCLIP; stores the three screen points and returns the winding (MAC0).
    .globl gte_project3
gte_project3:
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    lwc2    $2, 0($a1)
    lwc2    $3, 4($a1)
    lwc2    $4, 0($a2)
    lwc2    $5, 4($a2)
    nop
    nop
    cop2    0x0280030               # RTPT
    nop
    cop2    0x1400006               # NCLIP
    swc2    $12, 0($a3)
    swc2    $13, 4($a3)
    swc2    $14, 8($a3)
    mfc2    $v0, $24
    jr      $ra
    nop

# uint32_t gte_project1(const Vec3 *d): RTPS of a fourth point; returns SXY2.
    .globl gte_project1
gte_project1:
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    nop
    nop
    cop2    0x0180001               # RTPS
    mfc2    $v0, $14
    jr      $ra
    nop

# uint32_t gte_average_z4(void): AVSZ4 over the last four depths; returns OTZ.
    .globl gte_average_z4
gte_average_z4:
    cop2    0x168002E               # AVSZ4
    mfc2    $v0, $7
    jr      $ra
    nop

# uint32_t gte_light(const Vec3 *normal, uint32_t colour): NCDS; returns the lit colour.
    .globl gte_light
gte_light:
    lwc2    $0, 0($a0)
    lwc2    $1, 4($a0)
    mtc2    $a1, $6
    nop
    nop
    cop2    0x0E80413               # NCDS
    mfc2    $v0, $22
    jr      $ra
    nop
