# Host build: the tavrin program and the tools that craft test fixtures.

# The files that tavrin carries are included by an assembler source.
enable_language(ASM)

find_package(Threads REQUIRED)

# Static libraries only: the tavrin program links everything statically,
# glibc included (see packer/CMakeLists.txt), so that the same build runs
# on other distributions (scripts/release.sh ships it).
# libzstd with compression threads, built by scripts/build-zstd-linux.sh
# from the source the Windows builds use (Debian's libzstd.a has no
# threads); libpng and zlib from Debian's static archives.
set(TAVRIN_ZSTD_LINUX_DIR "${CMAKE_BINARY_DIR}/../zstd-linux" CACHE PATH
    "Static libzstd with threads built by scripts/build-zstd-linux.sh")
if(NOT EXISTS "${TAVRIN_ZSTD_LINUX_DIR}/lib/libzstd-mt.a")
  message(FATAL_ERROR "No threaded libzstd in ${TAVRIN_ZSTD_LINUX_DIR}; run scripts/build.sh")
endif()
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBPNG REQUIRED libpng)
find_library(TAVRIN_PNG_ARCHIVE NAMES libpng16.a libpng.a HINTS ${LIBPNG_LIBRARY_DIRS} REQUIRED)
find_library(TAVRIN_ZLIB_ARCHIVE NAMES libz.a REQUIRED)
# The names under which the packer and the icon code link their libraries
# in either build.
add_library(tavrin_zstd INTERFACE)
target_include_directories(tavrin_zstd INTERFACE "${TAVRIN_ZSTD_LINUX_DIR}/include")
target_link_libraries(tavrin_zstd INTERFACE "${TAVRIN_ZSTD_LINUX_DIR}/lib/libzstd-mt.a" Threads::Threads)
add_library(tavrin_png INTERFACE)
target_include_directories(tavrin_png INTERFACE ${LIBPNG_INCLUDE_DIRS})
target_link_libraries(tavrin_png INTERFACE ${TAVRIN_PNG_ARCHIVE} ${TAVRIN_ZLIB_ARCHIVE} m)

set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_subdirectory(common)
add_subdirectory(base)
add_subdirectory(pathspec)
add_subdirectory(packer)
add_subdirectory(tests/fixtures)
add_subdirectory(resources)
# The benchmark's own launchers (not built by default).
add_subdirectory(bench)

# The CMake package of this build tree (TavrinConfig.cmake here): what a
# release's package gives (cmake/package/), with the program built here.
# The version file is the one scripts/release.sh puts into the archives:
# a 0.x release serves requests for the same minor version.
include(CMakePackageConfigHelpers)
write_basic_package_version_file("${CMAKE_BINARY_DIR}/TavrinConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion ARCH_INDEPENDENT)
set(TAVRIN_BUILT_PROGRAM "${CMAKE_BINARY_DIR}/packer/tavrin")
configure_file(cmake/package/TavrinBuildTreeConfig.cmake.in "${CMAKE_BINARY_DIR}/TavrinConfig.cmake" @ONLY)
