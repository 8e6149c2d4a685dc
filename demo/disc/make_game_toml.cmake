# cmake -DEXE=<boot program> -DIN=<game.toml.in> -DOUT=<game.toml> -DBOOT_NAME=<name>
#       -DSERIAL=<id> -P make_game_toml.cmake
# Fills the demo's game.toml with the load address, entry point and text size
# read from its PS-X EXE header (little-endian words at 0x10, 0x18 and 0x1C).
function(header_word offset out)
  file(READ ${EXE} hex OFFSET ${offset} LIMIT 4 HEX)
  string(SUBSTRING ${hex} 6 2 b3)
  string(SUBSTRING ${hex} 4 2 b2)
  string(SUBSTRING ${hex} 2 2 b1)
  string(SUBSTRING ${hex} 0 2 b0)
  string(TOUPPER "${b3}${b2}${b1}${b0}" word)
  set(${out} ${word} PARENT_SCOPE)
endfunction()

header_word(16 entry)
header_word(24 load)
header_word(28 size)
# The text size a game description gives is page-rounded, as the loader rounds the header's.
math(EXPR size_rounded "((0x${size} + 0xFFF) / 0x1000) * 0x1000" OUTPUT_FORMAT HEXADECIMAL)
set(DEMO_ENTRY_PC 0x${entry})
set(DEMO_LOAD_ADDRESS 0x${load})
set(DEMO_TEXT_SIZE ${size_rounded})
set(DEMO_BOOT_NAME ${BOOT_NAME})
set(DEMO_SERIAL ${SERIAL})
configure_file(${IN} ${OUT} @ONLY)
