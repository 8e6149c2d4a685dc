# cmake -DIN=<table.txt> -DOUT=<out.cpp> -DSYMBOL=<name> -DTYPE=<c type> -DCOUNT=<n>
#       -DHEADER=<include> -P psx_int_table_run.cmake
# Turns a text table of decimal integers (whitespace separated, '#' starts a
# comment) into a C++ array definition; the build fails unless it holds exactly
# COUNT numbers.
file(STRINGS ${IN} lines)
set(values "")
set(n 0)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*$" "" line "${line}")
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  foreach(f IN LISTS fields)
    if(NOT f MATCHES "^-?[0-9]+$")
      message(FATAL_ERROR "${IN}: '${f}' is not a decimal integer")
    endif()
    string(APPEND values "${f}, ")
    math(EXPR n "${n} + 1")
  endforeach()
  string(APPEND values "\n")
endforeach()
if(NOT n EQUAL COUNT)
  message(FATAL_ERROR "${IN}: ${n} numbers, expected ${COUNT}")
endif()
file(WRITE ${OUT}.tmp "// Made at build time from ${IN}.\n#include \"${HEADER}\"\n\n"
     "const ${TYPE} ${SYMBOL}[${COUNT}] = {\n${values}};\n")
file(RENAME ${OUT}.tmp ${OUT})
