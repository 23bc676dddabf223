# Windows build: the launcher's libraries, entry object, resources and tests.

# The files that the Windows build of tavrin carries are included by an
# assembler source.
enable_language(ASM)

set(TAVRIN_ZSTD_DIR "${CMAKE_BINARY_DIR}/../zstd-windows" CACHE PATH
    "Static libzstd cross-built by scripts/build-zstd-windows.sh")
set(TAVRIN_HOST_DIR "${CMAKE_BINARY_DIR}/../host" CACHE PATH
    "Host build tree with the packer and the fixture tools")
if(NOT EXISTS "${TAVRIN_ZSTD_DIR}/lib/libzstd.a")
  message(FATAL_ERROR "No libzstd for Windows in ${TAVRIN_ZSTD_DIR}; run scripts/build.sh")
endif()

add_library(zstd_windows STATIC IMPORTED GLOBAL)
set_target_properties(zstd_windows PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_ZSTD_DIR}/lib/libzstd.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_ZSTD_DIR}/include")

# The packer compresses with threads: the same library built with them.
# It, zlib and libpng are linked by the Windows tavrin.exe alone: a tree
# built for the demo (scripts/build.sh --demo) has none of them, and only
# that program and its tests cannot be built there.
if(NOT EXISTS "${TAVRIN_ZSTD_DIR}/lib/libzstd-mt.a")
  message(STATUS "No threaded libzstd for Windows in ${TAVRIN_ZSTD_DIR}: tavrin.exe cannot be built (scripts/build.sh builds it)")
endif()
add_library(zstd_mt_windows STATIC IMPORTED GLOBAL)
set_target_properties(zstd_mt_windows PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_ZSTD_DIR}/lib/libzstd-mt.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_ZSTD_DIR}/include")

# zlib and libpng for the icon code of the Windows packer, cross-built by
# scripts/build-libpng-windows.sh.
set(TAVRIN_PNG_DIR "${CMAKE_BINARY_DIR}/../png-windows" CACHE PATH
    "Static zlib and libpng cross-built by scripts/build-libpng-windows.sh")
if(NOT EXISTS "${TAVRIN_PNG_DIR}/lib/libpng.a")
  message(STATUS "No libpng for Windows in ${TAVRIN_PNG_DIR}: tavrin.exe cannot be built (scripts/build.sh builds it)")
endif()
add_library(zlib_windows STATIC IMPORTED GLOBAL)
set_target_properties(zlib_windows PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_PNG_DIR}/lib/libz.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_PNG_DIR}/include")
add_library(png_windows STATIC IMPORTED GLOBAL)
set_target_properties(png_windows PROPERTIES
  IMPORTED_LOCATION "${TAVRIN_PNG_DIR}/lib/libpng.a"
  INTERFACE_INCLUDE_DIRECTORIES "${TAVRIN_PNG_DIR}/include"
  INTERFACE_LINK_LIBRARIES zlib_windows)

# The names under which the packer and the icon code link their libraries
# in either build.
add_library(tavrin_zstd INTERFACE)
target_link_libraries(tavrin_zstd INTERFACE zstd_mt_windows)
add_library(tavrin_png INTERFACE)
target_link_libraries(tavrin_png INTERFACE png_windows)

# Everything that runs on Windows links statically, so that a built program
# imports only Windows' own DLLs.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

# The launcher's libraries land in one folder, the kit that the prebuilt
# launchers (sdk/stubs) and the benchmark's stand-ins are linked from.
set(TAVRIN_SDK_DIR "${CMAKE_BINARY_DIR}/sdk")
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY "${TAVRIN_SDK_DIR}/lib")

function(tavrin_library name)
  add_library(${name} STATIC ${ARGN})
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# GoogleTest from Debian's sources, built with the same toolchain.
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# A Windows test program, run by CTest through Wine. Tests that start
# launchers find them beside the test program, in the fixtures folder. Its
# main (tests/support/test_main.cpp) ends whatever the program started when
# the program ends.
function(tavrin_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES} "${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp")
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tavrin_test_build_info tavrin_test_support GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_test(NAME ${name} COMMAND ${name})
  # A program ended from outside (under Wine, a console event that reaches
  # the test program ends it with exit code 0) must not count as a pass:
  # the run passes only when GoogleTest reports it did, and no case failed.
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    PASS_REGULAR_EXPRESSION "\\[  PASSED  \\]"
    FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
endfunction()

set(TAVRIN_KIT_LIBRARIES tavrin_launcher tavrin_child tavrin_attached tavrin_pathspec tavrin_launcher_services tavrin_base
    tavrin_path_spec_scan tavrin_content_hash tavrin_common)

# Fixture launchers are built the way a user builds one: a block from
# `tavrin create` (PACK: its arguments) or from the crafting tool (CRAFT:
# arguments of craft_block), then `tavrin exe` (EXE_ARGS). DEPENDS lists
# further files the block needs. They land in build/win/tests/fixtures,
# where the tests find them, and are written anew when the tavrin program
# changes (it carries the prebuilt launchers of this tree: scripts/build.sh
# builds them, then the host tree, then the rest of this one).
# tavrin exe refuses a damaged block or a main module without run_code, so
# launchers that test the launcher's own error paths are written with
# --unchecked: every crafted block (most hold no real DLL), and a packed one
# marked UNCHECKED.
set(TAVRIN_FIXTURE_DIR "${CMAKE_BINARY_DIR}/tests/fixtures")
set(TAVRIN_CRAFT_BLOCK "${TAVRIN_HOST_DIR}/tests/fixtures/craft_block")
set(TAVRIN_TOOL "${TAVRIN_HOST_DIR}/packer/tavrin")
add_custom_target(tavrin_fixtures ALL)

function(tavrin_fixture_launcher name)
  cmake_parse_arguments(F "UNCHECKED" "" "CRAFT;PACK;EXE_ARGS;DEPENDS" ${ARGN})
  set(check_option "")
  if(F_UNCHECKED OR NOT DEFINED F_PACK)
    set(check_option --unchecked)
  endif()
  set(block "${TAVRIN_FIXTURE_DIR}/${name}.block")
  set(exe "${TAVRIN_FIXTURE_DIR}/${name}.exe")
  if(DEFINED F_PACK)
    add_custom_command(OUTPUT "${block}"
      COMMAND "${TAVRIN_TOOL}" create -o "${block}" ${F_PACK}
      DEPENDS "${TAVRIN_TOOL}" ${F_DEPENDS} VERBATIM)
  else()
    add_custom_command(OUTPUT "${block}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRIN_FIXTURE_DIR}"
      COMMAND "${TAVRIN_CRAFT_BLOCK}" -o "${block}" ${F_CRAFT}
      DEPENDS "${TAVRIN_CRAFT_BLOCK}" ${F_DEPENDS} VERBATIM)
  endif()
  add_custom_command(OUTPUT "${exe}"
    COMMAND "${TAVRIN_TOOL}" exe ${check_option} ${F_EXE_ARGS} "${block}" "${exe}"
    DEPENDS "${block}" "${TAVRIN_TOOL}" ${F_DEPENDS}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS "${exe}")
  add_dependencies(tavrin_fixtures fixture_${name})
endfunction()

add_subdirectory(common)
add_subdirectory(base)
add_subdirectory(launcher)
add_subdirectory(pathspec)
add_subdirectory(attached)
add_subdirectory(child)
add_subdirectory(exec)
# The Windows build of tavrin, tavrin.exe, and its tests under Wine (before
# resources/, which builds the icon tool as one of its programs).
add_subdirectory(packer)
add_subdirectory(resources)

# What the host build carries inside the tavrin program, built first by
# scripts/build.sh: the prebuilt launchers and the --exec main module.
add_custom_target(tavrin_stubs)
add_dependencies(tavrin_stubs tavrin_stub_gui tavrin_stub_console tavrin_exec)
file(COPY "${TAVRIN_ZSTD_DIR}/lib/libzstd.a" DESTINATION "${TAVRIN_SDK_DIR}/lib")

add_subdirectory(tests)
add_subdirectory(examples)
# The benchmark's own launchers (not built by default).
add_subdirectory(bench)
