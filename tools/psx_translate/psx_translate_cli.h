#pragma once
// psx-translate <guest.elf> --out <folder> [--namespace <name>] [--units <n>]
// psx-translate --bios <rom.bin> --map <regions.map> [--elf <linked.elf>] --out <folder>
//               [--namespace <name>] [--units <n>]
// psx-translate --overlay <window.bin> --load-address <a> [--entry <a>]... [--code <a>:<length>]...
//               [--pair-id <hex>] --out <shard.c>
//
// The second form is the BIOS mode (translate_bios.h describes the map); the
// third turns a captured RAM window into a compiled overlay shard's C
// (translate_overlay.h) and prints one line per function: "function <entry>
// <end>" for each one written, "skipped <entry> <why>" for each one left out.
// Translates a guest program linked by our guest toolchain into C++ that
// follows the generated-code contract. Errors name the guest address and end
// with exit status 1; bad usage ends with status 2.

// The translator's command line (psx-translate, and psxtovrel-game's
// translation modes); the exit status as above.
int psx_translate_cli(int argc, char **argv);
