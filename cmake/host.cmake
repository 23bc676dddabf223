# Host build: the tavrin program and the tools that craft test fixtures.

# The files that tavrin carries are included by an assembler source.
enable_language(ASM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
# The names under which the packer and the icon code link their libraries
# in either build.
add_library(tavrin_zstd INTERFACE)
target_link_libraries(tavrin_zstd INTERFACE PkgConfig::ZSTD)
add_library(tavrin_png INTERFACE)
target_link_libraries(tavrin_png INTERFACE PkgConfig::LIBPNG)

find_package(Threads REQUIRED)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(common)
add_subdirectory(base)
add_subdirectory(packer)
add_subdirectory(tests/fixtures)
add_subdirectory(resources)
