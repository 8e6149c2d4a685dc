# cmake -DIN=<file> -DOUT=<out.cpp> -DSYMBOL=<name> -P psx_embed_file_run.cmake
# Writes the file's bytes as a C++ array (see psx_embed_file in psx_guest.cmake).
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT}.tmp "// Made at build time from ${IN}.\n"
     "extern const unsigned char ${SYMBOL}[] = {\n${bytes}0};\n"
     "extern const unsigned long ${SYMBOL}_size = ${size};\n")
file(RENAME ${OUT}.tmp ${OUT})
