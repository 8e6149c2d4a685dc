# Translated guest programs: a guest program built by our guest toolchain,
# translated by psx-translate into C++ that follows the generated-code contract.
#
#   psx_add_translated_program(<name> [SOURCES <files...>] [NAMESPACE <ns>] [UNITS <n>])
#
# Builds guest program <name> from SOURCES (unless guest_<name> already exists),
# translates <build>/guest/<name>.elf into the folder <build>/translated/<name>/
# and defines the object library psx_translated_<name> over it.
# Without NAMESPACE the folder is a complete generated folder: its table
# installs itself before main, and its CMakeLists.txt makes it usable as
# PSX_GENERATED_DIR of another build. With NAMESPACE everything lies in that
# namespace and a program installs the table with <ns>::psx_translated_install(),
# so that one test can hold several translated programs.
# PSX_TRANSLATED_DIR_<name> holds the folder afterwards (in the caller's scope).
function(psx_add_translated_program name)
  if(NOT PSX_GUEST_ENABLED)
    return()
  endif()
  cmake_parse_arguments(T "" "NAMESPACE;UNITS" "SOURCES" ${ARGN})
  if(NOT TARGET guest_${name})
    psx_add_guest_program(${name} SOURCES ${T_SOURCES})
  endif()
  # Units let a game's translation compile in parallel. The test programs'
  # translations are small: split, each unit would parse the generated-code
  # headers again for a few hundred lines, so they take one.
  set(units 4)
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    set(units 1)
  endif()
  if(T_UNITS)
    set(units ${T_UNITS})
  endif()
  set(dir ${CMAKE_BINARY_DIR}/translated/${name})
  set(outputs ${dir}/functions.h ${dir}/table.cpp)
  math(EXPR last "${units} - 1")
  foreach(i RANGE ${last})
    list(APPEND outputs ${dir}/unit_${i}.cpp)
  endforeach()
  set(ns)
  if(T_NAMESPACE)
    set(ns --namespace ${T_NAMESPACE})
  else()
    list(APPEND outputs ${dir}/CMakeLists.txt)
  endif()
  add_custom_command(OUTPUT ${outputs}
    COMMAND psx-translate ${PSX_GUEST_DIR}/${name}.elf --out ${dir} --units ${units} ${ns}
    DEPENDS ${PSX_GUEST_DIR}/${name}.elf psx-translate
    COMMENT "Translate guest program ${name}"
    VERBATIM)
  list(FILTER outputs INCLUDE REGEX "\\.cpp$")
  add_library(psx_translated_${name} OBJECT ${outputs})
  psx_generated_code_flags(psx_translated_${name})
  target_include_directories(psx_translated_${name} PUBLIC ${CMAKE_SOURCE_DIR} ${dir})
  add_dependencies(psx_translated_${name} guest_${name})
  set(PSX_TRANSLATED_DIR_${name} ${dir} PARENT_SCOPE)
endfunction()
