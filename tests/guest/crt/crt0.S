# Start-up code of every guest program: clears the zero-initialised storage, calls
# main, stores its result where the test harness reads it and ends the program by
# jumping to address 0. The loader has already set sp (and gp) from the EXE header.
    .set noreorder
    .section .text.start, "ax", @progbits
    .globl _start
    .ent _start
_start:
    la      $gp, _gp
    la      $t0, __bss_start
    la      $t1, __bss_end
1:  beq     $t0, $t1, 2f
    nop
    sw      $zero, 0($t0)
    b       1b
    addiu   $t0, $t0, 4
2:  addiu   $sp, $sp, -16           # o32: the callee may spill a0-a3 into our frame
    jal     main
    nop
    la      $t0, psx_guest_exit_code
    sw      $v0, 0($t0)
    jr      $zero
    nop
    .end _start
