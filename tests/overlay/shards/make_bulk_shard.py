#!/usr/bin/python3
"""Writes the C source of a shard with COUNT functions at BASE, BASE+4, ...
Each returns to ra; the loader tests use it to fill the candidate table.
Usage: make_bulk_shard.py OUT.c COUNT BASE"""
import sys

out, count, base = sys.argv[1], int(sys.argv[2]), int(sys.argv[3], 16)
with open(out, "w") as f:
    f.write('#include "overlay/overlay_abi.h"\n')
    f.write("int overlay_abi(void) { return PSX_OVERLAY_ABI; }\n")
    f.write("void overlay_init(const OverlayCallbackTable *table) { (void)table; }\n")
    f.write("void overlay_flush_cycles(void) {}\n")
    for i in range(count):
        f.write("void func_%08X(CPUState *c) { c->pc = c->r[31]; }\n" % (base + 4 * i))
