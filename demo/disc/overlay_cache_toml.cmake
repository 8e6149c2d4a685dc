# cmake -DIN=<game.toml> -DOUT=<copy> -P overlay_cache_toml.cmake
# Copies the demo's game.toml with overlay_cache = true in its [runtime] table.
file(READ ${IN} text)
string(FIND "${text}" "\n[runtime]\n" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN} has no [runtime] table")
endif()
string(REPLACE "\n[runtime]\n" "\n[runtime]\noverlay_cache = true\n" text "${text}")
file(WRITE ${OUT} "${text}")
