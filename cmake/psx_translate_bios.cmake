# Translated BIOS images: a ROM image built by our guest toolchain (or any
# 524,288-byte image), translated by psx-translate in BIOS mode.
#
#   psx_add_guest_rom(<name> SOURCES <files...> LINKER_SCRIPT <script>)
#     Links the sources alone (no start-up code) with a script that places each
#     region at its run address (VMA) and its ROM address (LMA, 0xBFC00000..),
#     checks the ELF for instructions beyond MIPS I and packs the 512 KiB image
#     <build>/guest/<name>.rom (gaps filled with zero). Target guest_<name>;
#     the ELF is <build>/guest/<name>.elf. Every allocated section must lie in
#     the ROM (discard .note*, .reginfo, .MIPS.abiflags and the like in the
#     script), as the image is cut from the lowest LMA.
#
#   psx_add_translated_bios(<name> ROM <rom.bin> MAP <regions.map> [ELF <elf>]
#                           [NAMESPACE <ns>] [UNITS <n>] [DEPENDS <targets...>])
#     Translates the ROM with the region map (tools/psx_translate/translate_bios.h
#     describes its directives) into <build>/translated_bios/<name>/ and defines
#     the object library psx_translated_bios_<name> over it. ELF (the image the
#     ROM was packed from) limits the code to its executable sections and adds
#     its symbols as entries. Without NAMESPACE the backend registers itself
#     and hands its dispatch table over before main; with it a program calls
#     <ns>::psx_translated_bios_install(). PSX_TRANSLATED_BIOS_DIR_<name> holds
#     the folder afterwards.
#
# For a ROM built here: psx_add_guest_rom(mybios ...) then
#   psx_add_translated_bios(mybios ROM ${PSX_GUEST_DIR}/mybios.rom MAP mybios.map
#                           ELF ${PSX_GUEST_DIR}/mybios.elf DEPENDS guest_mybios)

function(psx_add_guest_rom name)
  if(NOT PSX_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(R "" "LINKER_SCRIPT" "SOURCES" ${ARGN})
  if(NOT R_LINKER_SCRIPT)
    message(FATAL_ERROR "psx_add_guest_rom(${name}): LINKER_SCRIPT is required")
  endif()
  string(REGEX REPLACE "gcc$" "objcopy" objcopy ${PSX_GUEST_CC})
  set(elf ${PSX_GUEST_DIR}/${name}.elf)
  set(rom ${PSX_GUEST_DIR}/${name}.rom)
  _psx_guest_link(${name} ${elf} NO_CRT LINKER_SCRIPT ${R_LINKER_SCRIPT} SOURCES ${R_SOURCES})
  add_custom_command(OUTPUT ${rom}
    COMMAND psx_guest_exe check ${elf}
    COMMAND ${objcopy} -O binary --gap-fill 0 ${elf} ${rom}
    # Grow to 512 KiB with zeros, never shrink: the translator refuses any other size.
    COMMAND truncate -s >524288 ${rom}
    DEPENDS ${elf} psx_guest_exe
    COMMENT "Guest MIPS I check and ROM image ${name}.rom"
    VERBATIM)
  add_custom_target(guest_${name} ALL DEPENDS ${rom})
endfunction()

function(psx_add_translated_bios name)
  cmake_parse_arguments(T "" "ROM;MAP;ELF;NAMESPACE;UNITS" "DEPENDS" ${ARGN})
  if(NOT T_ROM OR NOT T_MAP)
    message(FATAL_ERROR "psx_add_translated_bios(${name}): ROM and MAP are required")
  endif()
  get_filename_component(map ${T_MAP} ABSOLUTE)
  set(units 4)
  if(T_UNITS)
    set(units ${T_UNITS})
  endif()
  set(dir ${CMAKE_BINARY_DIR}/translated_bios/${name})
  set(outputs ${dir}/bios_functions.h ${dir}/bios_table.cpp)
  math(EXPR last "${units} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${dir}/bios_unit_${i}.cpp)
  endforeach()
  set(extra)
  set(deps ${T_ROM} ${map} psx-translate)
  if(T_NAMESPACE)
    list(APPEND extra --namespace ${T_NAMESPACE})
  endif()
  if(T_ELF)
    list(APPEND extra --elf ${T_ELF})
    list(APPEND deps ${T_ELF})
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND psx-translate --bios ${T_ROM} --map ${map} --out ${dir} --units ${units} ${extra}
    DEPENDS ${deps}
    COMMENT "Translate BIOS image ${name}"
    VERBATIM)
  list(FILTER outputs INCLUDE REGEX "\\.cpp$")
  add_library(psx_translated_bios_${name} OBJECT ${outputs})
  psx_generated_code_flags(psx_translated_bios_${name} BIOS)
  target_include_directories(psx_translated_bios_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${dir})
  if(T_DEPENDS)
    add_dependencies(psx_translated_bios_${name} ${T_DEPENDS})
  endif()
  set(PSX_TRANSLATED_BIOS_DIR_${name} ${dir} PARENT_SCOPE)
endfunction()
