# Helpers shared by every folder's CMakeLists.txt.
#
# A subsystem folder calls psx_add_subsystem(<name>): every .c/.cpp/.S file below
# the folder (recursively, except tests) becomes part of the static library
# psx_<name>. New files are picked up without editing CMake.

set(PSX_ALL_LIBS "" CACHE INTERNAL "")

function(psx_add_subsystem name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/app/")
  if(srcs)
    add_library(psx_${name} STATIC ${srcs})
    target_include_directories(psx_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(psx_${name} PUBLIC Threads::Threads)
    set(PSX_ALL_LIBS ${PSX_ALL_LIBS} psx_${name} CACHE INTERNAL "")
  endif()
endfunction()

# Extra link dependencies of a subsystem (packages, system libraries).
function(psx_subsystem_link name)
  if(TARGET psx_${name})
    target_link_libraries(psx_${name} PUBLIC ${ARGN})
  endif()
endfunction()

# psx_engine: every subsystem library in one link group, so that the order of
# calls between subsystems never matters to the linker.
function(psx_define_engine)
  add_library(psx_engine INTERFACE)
  target_include_directories(psx_engine INTERFACE ${CMAKE_SOURCE_DIR})
  if(PSX_ALL_LIBS)
    list(JOIN PSX_ALL_LIBS "," joined)
    target_link_libraries(psx_engine INTERFACE "$<LINK_GROUP:RESCAN,${joined}>")
  endif()
  if(TARGET psx_generated)
    # Object library: its static constructors must reach every program.
    target_link_libraries(psx_engine INTERFACE psx_generated)
  endif()
  target_link_libraries(psx_engine INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

# psx_add_test_folder(<label>): every *_test.cpp in the folder becomes part of one
# GoogleTest program test_<label>, linked with the engine and the test support;
# each test carries the ctest label <label>.
function(psx_add_test_folder label)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${label} ${srcs})
  psx_link_test_target(test_${label})
  gtest_discover_tests(test_${label}
    PROPERTIES LABELS ${label}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
endfunction()

function(psx_link_test_target target)
  list(JOIN PSX_ALL_LIBS "," joined)
  target_link_libraries(${target} PRIVATE psx_test_support GTest::gtest GTest::gmock
    "$<LINK_GROUP:RESCAN,${joined}>" Threads::Threads ${CMAKE_DL_LIBS})
  if(TARGET psx_generated)
    target_link_libraries(${target} PRIVATE psx_generated)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# Shipped programs link product code only: services not built yet live in their
# own subsystem folder in their least form, never in a test-only library. Fails
# the configure step when `target` (or a library it links) names a library
# under tests/ or a stand-in folder of tests.
function(psx_check_links_no_test_code target)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t MATCHES "doubles")
      message(FATAL_ERROR "${target} links ${t}: shipped programs link no test code")
    endif()
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(src ${t} SOURCE_DIR)
    if(src MATCHES "/tests(/|$)|/doubles(/|$)")
      message(FATAL_ERROR "${target} links ${t} from ${src}: shipped programs link no test code")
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
endfunction()
