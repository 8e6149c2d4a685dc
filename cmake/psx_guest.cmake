# Guest programs: C and assembly for the console's CPU, cross-compiled with
# mipsel-linux-gnu-gcc, linked at 0x80010000 with our own start-up code, checked
# for instructions beyond MIPS I (by encoding) and wrapped into PS-X EXE files
# <build>/guest/<name>.exe.
#
#   psx_add_guest_program(<name> SOURCES <files...> [STACK_BASE <addr>]
#                         [TEXT_BASE <addr>] [LINKER_SCRIPT <file> NO_CRT])
#   (TEXT_BASE links the program elsewhere than 0x80010000.)
#   psx_add_guest_elf(<name> SOURCES <files...>)   linked ELF only, no check or wrap
#   psx_embed_file(<file> <out.cpp> <symbol>)       the file's bytes as a C++ array
#
# Programs are linked with crt0, the kernel call helpers and the memory routines
# unless NO_CRT is given (the RAM test kernel links alone with its own script).
#
# PSX_GUEST_ENABLED tells whether the cross compiler is there; without it the
# functions do nothing and tests that need guest programs skip.

set(PSX_GUEST_ENABLED OFF)
if(PSX_BUILD_GUEST)
  find_program(PSX_GUEST_CC mipsel-linux-gnu-gcc)
  if(PSX_GUEST_CC)
    set(PSX_GUEST_ENABLED ON)
  else()
    message(WARNING "PSX_BUILD_GUEST is ON but mipsel-linux-gnu-gcc is missing: guest programs "
                    "are not built (scripts/install-deps.sh installs it)")
  endif()
endif()

set(PSX_GUEST_DIR ${CMAKE_BINARY_DIR}/guest)
set(PSX_GUEST_CRT_DIR ${CMAKE_SOURCE_DIR}/tests/guest/crt)
set(PSX_GUEST_KERNEL_DIR ${CMAKE_SOURCE_DIR}/bios/ram_kernel)
# Never -lgcc: Debian's is built for MIPS32r2 and would bring in mul, clz and teq.
# Loop distribution off so the memory routines are not compiled into calls to themselves.
set(PSX_GUEST_FLAGS
    -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0 -EL
    -ffreestanding -fno-builtin -nostdlib -mno-llsc -mno-check-zero-division
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -fno-tree-loop-distribute-patterns -O2 -g -Wall -Wextra -I${PSX_GUEST_CRT_DIR} -I${PSX_GUEST_KERNEL_DIR}
    -I${CMAKE_SOURCE_DIR}/bios/cd -I${CMAKE_SOURCE_DIR}/bios/font)
if(PSX_WARNINGS_AS_ERRORS)
  list(APPEND PSX_GUEST_FLAGS -Werror)
endif()
# The CD-ROM drive and ISO 9660 library of our BIOS (bios/cd/), for programs
# that read the disc themselves: add these to a program's SOURCES and include
# "cd_iso.h" (or "cd_drive.h").
set(PSX_GUEST_CD_SOURCES ${CMAKE_SOURCE_DIR}/bios/cd/cd_drive.c ${CMAKE_SOURCE_DIR}/bios/cd/cd_iso.c)
# The 5x7 font of our BIOS's error screen and the demo (bios/font/): include
# "font_glyphs.h".
set(PSX_GUEST_FONT_SOURCES ${CMAKE_SOURCE_DIR}/bios/font/font_glyphs.c)

# Compiles one guest source into <build>/guest/obj/...; returns the object path.
# The source property PSX_GUEST_EXTRA_FLAGS, set in the calling folder, adds flags.
function(_psx_guest_object src out_var)
  get_filename_component(abs ${src} ABSOLUTE)
  get_source_file_property(extra ${abs} PSX_GUEST_EXTRA_FLAGS)
  if(NOT extra)
    set(extra)
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
  # Objects are per calling folder: a custom command's output belongs to one folder,
  # and several folders link the start-up code.
  file(RELATIVE_PATH caller ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(obj ${PSX_GUEST_DIR}/obj/${caller}/${rel}.o)
  get_property(known DIRECTORY PROPERTY PSX_GUEST_OBJECTS)
  if(NOT obj IN_LIST known)
    set_property(DIRECTORY APPEND PROPERTY PSX_GUEST_OBJECTS ${obj})
    get_filename_component(obj_dir ${obj} DIRECTORY)
    file(MAKE_DIRECTORY ${obj_dir})
    add_custom_command(OUTPUT ${obj}
      COMMAND ${PSX_GUEST_CC} ${PSX_GUEST_FLAGS} ${extra} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest compile ${rel}"
      VERBATIM)
  endif()
  set(${out_var} ${obj} PARENT_SCOPE)
endfunction()

function(_psx_guest_link name elf)
  cmake_parse_arguments(G "NO_CRT" "STACK_BASE;LINKER_SCRIPT;TEXT_BASE" "SOURCES" ${ARGN})
  set(srcs ${G_SOURCES})
  if(NOT G_NO_CRT)
    set(srcs ${PSX_GUEST_CRT_DIR}/crt0.S ${G_SOURCES} ${PSX_GUEST_KERNEL_DIR}/psx_kernel_calls.S
        ${PSX_GUEST_CRT_DIR}/guest_libc.c)
  endif()
  set(objs)
  foreach(src ${srcs})
    _psx_guest_object(${src} obj)
    list(APPEND objs ${obj})
  endforeach()
  set(script ${PSX_GUEST_CRT_DIR}/psx_guest.ld)
  if(G_LINKER_SCRIPT)
    set(script ${G_LINKER_SCRIPT})
  endif()
  set(text_base)
  if(G_TEXT_BASE)
    set(text_base -Wl,--defsym=psx_text_base=${G_TEXT_BASE})
  endif()
  add_custom_command(OUTPUT ${elf}
    COMMAND ${PSX_GUEST_CC} ${PSX_GUEST_FLAGS} -static -no-pie -T ${script}
            -Wl,--no-warn-rwx-segments -Wl,--build-id=none ${text_base} ${objs} -o ${elf}
    DEPENDS ${objs} ${script}
    COMMENT "Guest link ${name}"
    VERBATIM)
endfunction()

function(psx_add_guest_elf name)
  if(NOT PSX_GUEST_ENABLED)
    return()
  endif()
  set(elf ${PSX_GUEST_DIR}/${name}.elf)
  _psx_guest_link(${name} ${elf} ${ARGN})
  add_custom_target(guest_${name} ALL DEPENDS ${elf})
endfunction()

function(psx_add_guest_program name)
  if(NOT PSX_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(G "NO_CRT" "STACK_BASE;LINKER_SCRIPT;TEXT_BASE" "SOURCES" ${ARGN})
  set(elf ${PSX_GUEST_DIR}/${name}.elf)
  set(exe ${PSX_GUEST_DIR}/${name}.exe)
  set(stack)
  if(G_STACK_BASE)
    set(stack --stack-base ${G_STACK_BASE})
  endif()
  _psx_guest_link(${name} ${elf} ${ARGN})
  add_custom_command(OUTPUT ${exe}
    COMMAND psx_guest_exe check ${elf}
    COMMAND psx_guest_exe wrap ${elf} ${exe} ${stack}
    DEPENDS ${elf} psx_guest_exe
    COMMENT "Guest MIPS I check and PS-X EXE ${name}.exe"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${exe})
  set_property(GLOBAL APPEND PROPERTY PSX_GUEST_TARGETS guest_${name})
endfunction()

# Writes <out.cpp> defining `extern const unsigned char <symbol>[]` and
# `extern const unsigned long <symbol>_size` with the bytes of <file> (made at
# build time). Without guest programs the array is empty.
function(psx_embed_file file out symbol)
  if(NOT PSX_GUEST_ENABLED)
    file(WRITE ${out} "// No guest toolchain: nothing to embed.\n"
         "extern const unsigned char ${symbol}[] = {0};\nextern const unsigned long ${symbol}_size = 0;\n")
    return()
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/psx_embed_file_run.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/psx_embed_file_run.cmake
    COMMENT "Embed ${file}"
    VERBATIM)
endfunction()
