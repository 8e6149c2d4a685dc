# Helpers shared by every folder's CMakeLists.txt.
#
# A Layout folder (runtime/, gpu/, frontend/ ...) holds subfolders by family
# (runtime/bus, runtime/dma ...). Each folder with a CMakeLists.txt is one
# library named after its path: runtime/bus is psx_runtime_bus, and the files
# at a Layout folder's top (runtime's generated-code contract, say) are
# psx_runtime. A folder's CMakeLists.txt calls psx_add_subsystem([ALONE
# <files...>]): every .c/.cpp file of that folder and of its subfolders that
# have no CMakeLists.txt of their own becomes part of the library; then
# psx_add_subfolders() adds the subfolders. New files are picked up without
# editing CMake.
#
# Settings a Layout folder gives all its libraries are set before those calls
# and reach the subfolders as directory variables: PSX_FOLDER_LINKS (packages
# and system libraries they link) and PSX_FOLDER_PCH (package headers for the
# precompiled header, see psx_subsystem_pch).
#
# A library builds in batches of files (CMake's unity build: one translation
# unit includes up to PSX_PRODUCT_UNITY_BATCH files), as the test folders do:
# the headers a file includes are parsed once per batch instead of once per
# file, which takes about half off the folder's compile time. So names local to
# a file (anonymous namespace, static, namespace-scope constexpr) must be
# unique in its folder; a clash shows as "redefinition of '{anonymous}::name'"
# or "reference to 'name' is ambiguous". Give the helper a name of its own, or
# move a true copy into a shared header. Beware of overloads: two local helpers
# of one name but different parameters compile in a batch, and a call may then
# pick the other file's. Files named after ALONE (relative to the folder) are
# compiled on their own: local names that still clash with another file's.
#
# The libraries form three layers, each linking only the ones below it:
#   psx_platform                 host services (PSX_BASE_SUBSYSTEMS)
#   psx_core                     the console: the libraries of the folders of
#                                PSX_CORE_SUBSYSTEMS, each an object library,
#                                gathered into one archive
#   psx_config_*, psx_frontend_* the layers above (PSX_UPPER_SUBSYSTEMS), which
#                                call each other and link as one group
# The core never calls up: what it takes from the layers above goes through the
# service table they fill at start-up (runtime/machine/psx_services.h).

set(PSX_PRODUCT_UNITY_BATCH 8)
set(PSX_UPPER_LIBS "" CACHE INTERNAL "")
set(PSX_CORE_PARTS "" CACHE INTERNAL "")

function(psx_add_subsystem)
  cmake_parse_arguments(S "" "" "ALONE" ${ARGN})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX MATCH "^[^/]+" top ${rel})
  string(REPLACE "/" "_" name ${rel})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/app/")
  # Subfolders with a CMakeLists.txt of their own are libraries of their own.
  file(GLOB_RECURSE child_lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS child_lists)
    get_filename_component(child ${list_file} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${child}/")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  if(top IN_LIST PSX_CORE_SUBSYSTEMS)
    add_library(psx_${name} OBJECT ${srcs})
    set(PSX_CORE_PARTS ${PSX_CORE_PARTS} psx_${name} CACHE INTERNAL "")
  else()
    add_library(psx_${name} STATIC ${srcs})
    if(top IN_LIST PSX_UPPER_SUBSYSTEMS)
      target_link_libraries(psx_${name} PUBLIC psx_core)
      set(PSX_UPPER_LIBS ${PSX_UPPER_LIBS} psx_${name} CACHE INTERNAL "")
    elseif(NOT top IN_LIST PSX_BASE_SUBSYSTEMS)
      message(FATAL_ERROR "folder ${rel} belongs to no layer")
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY PSX_LIBS_${top} psx_${name})
  target_include_directories(psx_${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(psx_${name} PUBLIC Threads::Threads ${PSX_FOLDER_LINKS})
  set_target_properties(psx_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PSX_PRODUCT_UNITY_BATCH})
  # A member of a file-local type in a type of another file's header is fine
  # in a file of its own; GCC warns about it once the file is in a batch.
  target_compile_options(psx_${name} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  psx_subsystem_pch(psx_${name} ${top})
  if(S_ALONE)
    list(TRANSFORM S_ALONE PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    foreach(file IN LISTS S_ALONE)
      if(NOT file IN_LIST srcs)
        message(FATAL_ERROR "psx_add_subsystem(${rel}): ALONE names ${file}, no source of the folder")
      endif()
    endforeach()
    set_source_files_properties(${S_ALONE} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# Adds every subfolder of the current folder that has a CMakeLists.txt.
function(psx_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The libraries of a Layout folder (`top`, such as mods), into `out_var`.
function(psx_folder_libraries top out_var)
  get_property(libs GLOBAL PROPERTY PSX_LIBS_${top})
  set(${out_var} ${libs} PARENT_SCOPE)
endfunction()

# Precompiled headers: the standard library headers most files include, and
# the package headers of PSX_FOLDER_PCH that a folder's files parse over and
# over, such as SDL's, which brings the compiler's x86 intrinsics headers
# along. The batches above share most of the parsing; each file compiled ALONE
# still pays it in full. A Layout folder's libraries share one precompiled
# header: the first library made builds it, the others reuse it (they are made
# by one function with the same flags and packages).
set(PSX_PRODUCT_PCH_STD <algorithm> <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map>
    <memory> <string> <vector>)

function(psx_subsystem_pch target top)
  if(NOT PSX_FOLDER_PCH)
    return()
  endif()
  get_property(owner GLOBAL PROPERTY PSX_PCH_OWNER_${top})
  if(owner)
    target_precompile_headers(${target} REUSE_FROM ${owner})
  else()
    target_precompile_headers(${target} PRIVATE ${PSX_PRODUCT_PCH_STD} ${PSX_FOLDER_PCH})
    set_property(GLOBAL PROPERTY PSX_PCH_OWNER_${top} ${target})
  endif()
endfunction()

# psx_core: the console folders' objects in one archive over the host layer.
# Called once every subsystem folder is added.
function(psx_define_core)
  list(TRANSFORM PSX_BASE_SUBSYSTEMS PREPEND psx_ OUTPUT_VARIABLE base)
  add_library(psx_core STATIC)
  target_link_libraries(psx_core PUBLIC ${PSX_CORE_PARTS} ${base})
endfunction()

# Links `target` with the whole engine: the layers above the core as one link
# group (they call each other freely), then the core and the host layer.
function(psx_link_engine target scope)
  list(JOIN PSX_UPPER_LIBS "," joined)
  target_link_libraries(${target} ${scope} "$<LINK_GROUP:RESCAN,${joined}>" psx_core
    Threads::Threads ${CMAKE_DL_LIBS})
  target_include_directories(${target} ${scope} ${CMAKE_SOURCE_DIR})
endfunction()

# psx_engine: the whole engine and the translated program for the shipped programs.
function(psx_define_engine)
  add_library(psx_engine INTERFACE)
  psx_link_engine(psx_engine INTERFACE)
  if(TARGET psx_generated)
    # Object library: its static constructors must reach every program.
    target_link_libraries(psx_engine INTERFACE psx_generated)
  endif()
endfunction()

# Compile flags by kind of code. The engine keeps the build type's flags; two
# kinds of code are compiled for build time instead, as their speed does not
# follow the optimiser the way the engine's does:
#  - test code (the test programs and their support library): -Og with line
#    tables only. The code under test is the engine's, built as it ships; the
#    tests' own bodies are GoogleTest macros whose full debug information and
#    -O2 passes cost about half of a test file's compile time, and -Og takes
#    about another sixth off -O1's. Every test file also reuses one
#    precompiled GoogleTest and standard-library header.
#  - generated guest code: see psx_generated_code_flags.
# Only build types with debug information and optimisation are changed, so a
# Debug build stays fully debuggable.
# GCC 12 at -O1 and -Og with the precompiled header reports its own inlined
# std::string concatenation (`std::string(a) + "b"`) as writing out of bounds:
# a false positive of the library header, hence the two -Wno flags.
set(PSX_TEST_CODE_FLAGS -Og -g1 -Wno-array-bounds -Wno-stringop-overflow)

function(psx_test_code_flags target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${PSX_TEST_CODE_FLAGS}>")
endfunction()

# Translated guest code is long straight runs of small inlined helpers in
# functions of thousands of lines: -O1 gives it the same speed as -O2 (see
# bench_machine) for a fraction of the compile time, and line tables are all a
# backtrace through it needs (full debug information doubles its compile time).
# The test programs' own translations (defined under tests/) run a few
# thousand guest instructions each, so they take -Og, half the time of -O1.
# A translated BIOS (psx_generated_code_flags(<target> BIOS)) takes the game's
# flags unless PSX_GENERATED_BIOS_CODE_FLAGS says otherwise. CI builds it at
# -Og: that halves its compile time (about 85 of 155 CPU-seconds) while a demo
# run executes about 1% more instructions (callgrind, 600 VBlanks), as the
# BIOS runs little next to the game; the game's code at -Og would run 16% more.
# Shipped builds keep -O1 for both.
set(PSX_GENERATED_CODE_FLAGS -O1 -g1 CACHE STRING
    "Compile flags of translated guest code in RelWithDebInfo builds")
set(PSX_GENERATED_BIOS_CODE_FLAGS "" CACHE STRING
    "Compile flags of a translated BIOS in RelWithDebInfo builds (empty: PSX_GENERATED_CODE_FLAGS)")
set(PSX_TEST_GENERATED_CODE_FLAGS -Og -g1)

function(psx_generated_code_flags target)
  cmake_parse_arguments(G "BIOS" "" "" ${ARGN})
  set(flags ${PSX_GENERATED_CODE_FLAGS})
  if(G_BIOS AND PSX_GENERATED_BIOS_CODE_FLAGS)
    set(flags ${PSX_GENERATED_BIOS_CODE_FLAGS})
  endif()
  if(CMAKE_CURRENT_SOURCE_DIR MATCHES "^${CMAKE_SOURCE_DIR}/tests(/|$)")
    set(flags ${PSX_TEST_GENERATED_CODE_FLAGS})
  endif()
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:${flags}>")
endfunction()

# Start order of the suite: ctest -jN starts tests by falling COST, and a clean
# checkout has no measured costs yet, so the folders whose tests run whole
# programs or the demo for tens of seconds go first. Left to the index order,
# the last long tests ran alone at the end while the other cores sat idle.
# Tests of folders not named here keep cost 0 and fill in behind them.
set(PSX_TEST_FOLDER_COST boot=50 run=40 state=30 overlay=30 translate=30 rollback=20)

# Test programs build in batches of test files (CMake's unity build: one
# translation unit includes up to PSX_TEST_UNITY_BATCH files): the GoogleTest
# and library code a test file instantiates is compiled once per batch instead
# of once per file, which halves the compile time of a test folder or better.
# So names local to a test file (anonymous namespace, static) must be unique
# in its folder; a clash shows as "redefinition of '{anonymous}::name'". A
# `using namespace` at file scope reaches the files after it in the batch as
# well: helpers of a folder's shared headers need distinct names too (a clash
# shows as "call of overloaded 'name' is ambiguous").
# A folder of up to 40 files is one batch: each further batch compiles the
# same instantiations again (the 35 front-end test files took a fifth to a
# third less CPU time as one batch than as three of 12).
set(PSX_TEST_UNITY_BATCH 40)

# psx_add_test_folder(<label>): every *_test.cpp in the folder becomes part of one
# GoogleTest program test_<label>, linked with the engine and the test support;
# each test carries the ctest label <label>.
function(psx_add_test_folder label)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${label} ${srcs})
  psx_test_code_flags(test_${label})
  target_precompile_headers(test_${label} REUSE_FROM psx_test_pch)
  set_target_properties(test_${label} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PSX_TEST_UNITY_BATCH})
  # A fixture in a file's anonymous namespace is the base of its tests; GCC
  # warns about that once the file is included by the batch.
  target_compile_options(test_${label} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  psx_link_test_target(test_${label})
  set(cost 0)
  foreach(entry IN LISTS PSX_TEST_FOLDER_COST)
    if(entry MATCHES "^${label}=([0-9]+)$")
      set(cost ${CMAKE_MATCH_1})
    endif()
  endforeach()
  gtest_discover_tests(test_${label}
    PROPERTIES LABELS ${label} COST ${cost}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST psx_tests_${label})
  psx_test_sublabels(${label})
endfunction()

# Sub-labels: the tests of a family subfolder (tests/runtime/bus) also carry
# the label <label>/<subfolder> (runtime/bus), found by the suites its files
# define. Select a label alone with an anchored expression: ctest -L '^runtime$'
# (all of runtime's tests), -L '^runtime/bus$' (one family).
function(psx_test_sublabels label)
  file(GLOB subdirs RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  set(script "# Made by psx_test_sublabels: suite -> sub-labels of test_${label}.\n")
  set(any FALSE)
  foreach(sub IN LISTS subdirs)
    if(NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${sub})
      continue()
    endif()
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*_test.cpp)
    foreach(file IN LISTS files)
      file(STRINGS ${file} lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\(")
      foreach(line IN LISTS lines)
        string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
        string(APPEND script "list(APPEND psx_sub_${suite} ${label}/${sub})\n")
        set(any TRUE)
      endforeach()
    endforeach()
  endforeach()
  if(NOT any)
    return()
  endif()
  string(APPEND script [=[
foreach(test IN LISTS psx_tests_@LABEL@)
  # Suite.Name, Instance/Suite.Name/N or Suite/N.Name
  string(REGEX REPLACE "^([^./]*/)?([A-Za-z0-9_]+)(/[0-9]+)?\\..*$" "\\2" suite "${test}")
  if(DEFINED psx_sub_${suite})
    list(REMOVE_DUPLICATES psx_sub_${suite})
    set_tests_properties("${test}" PROPERTIES LABELS "@LABEL@;${psx_sub_${suite}}")
  endif()
endforeach()
]=])
  string(REPLACE "@LABEL@" ${label} script "${script}")
  set(out ${CMAKE_CURRENT_BINARY_DIR}/test_${label}_sublabels.cmake)
  file(WRITE ${out} "${script}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${out})
endfunction()

function(psx_link_test_target target)
  target_link_libraries(${target} PRIVATE psx_test_support GTest::gtest GTest::gmock)
  psx_link_engine(${target} PRIVATE)
  if(TARGET psx_generated)
    target_link_libraries(${target} PRIVATE psx_generated)
  endif()
endfunction()

# Every name `target` links, directly or through the libraries it links
# (targets and plain library names), into `out_var`.
function(psx_link_closure target out_var)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(NOT TARGET ${t})
      continue()
    endif()
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${t} ${prop})
      if(libs)
        # Link groups list their members after the feature name.
        string(REGEX REPLACE "\\$<LINK_GROUP:[A-Z_]+,([^>]*)>" "\\1" libs "${libs}")
        string(REPLACE "," ";" libs "${libs}")
        list(APPEND queue ${libs})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  set(${out_var} ${seen} PARENT_SCOPE)
endfunction()

# Shipped programs link product code only: services not built yet live in their
# own subsystem folder in their least form, never in a test-only library. Fails
# the configure step when `target` (or a library it links) names a library
# under tests/ or a stand-in folder of tests.
function(psx_check_links_no_test_code target)
  psx_link_closure(${target} linked)
  foreach(t IN LISTS linked)
    if(t MATCHES "doubles")
      message(FATAL_ERROR "${target} links ${t}: shipped programs link no test code")
    endif()
    if(TARGET ${t})
      get_target_property(src ${t} SOURCE_DIR)
      if(src MATCHES "/tests(/|$)|/doubles(/|$)")
        message(FATAL_ERROR "${target} links ${t} from ${src}: shipped programs link no test code")
      endif()
    endif()
  endforeach()
endfunction()

# The core links nothing above it: fails the configure step when psx_core (or a
# library it links) is one of the layers above the core.
function(psx_check_core_links_down)
  psx_link_closure(psx_core linked)
  foreach(t IN LISTS linked)
    if(t IN_LIST PSX_UPPER_LIBS)
      message(FATAL_ERROR "psx_core links ${t}: the core never links a layer above it")
    endif()
  endforeach()
endfunction()
