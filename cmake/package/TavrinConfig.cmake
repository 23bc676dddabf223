# The CMake package of a tavrin release. A project that finds it with
#   find_package(Tavrin 0.1 REQUIRED)
# (the unpacked release's folder in CMAKE_PREFIX_PATH, or Tavrin_DIR set to
# this file's folder) gets the imported executable Tavrin::tavrin and the
# function tavrin_add_launcher (TavrinLauncher.cmake beside this file).
# This file lies in lib/cmake/Tavrin/ of the release's folder, which holds
# the program: tavrin in the Linux release, tavrin.exe in the Windows one.
if(CMAKE_VERSION VERSION_LESS 3.21)
  set(Tavrin_FOUND FALSE)
  set(Tavrin_NOT_FOUND_MESSAGE "needs CMake 3.21 or later (this is ${CMAKE_VERSION})")
  return()
endif()

get_filename_component(_tavrin_root "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
if(CMAKE_HOST_WIN32)
  set(_tavrin_program "${_tavrin_root}/tavrin.exe")
else()
  set(_tavrin_program "${_tavrin_root}/tavrin")
endif()
if(NOT EXISTS "${_tavrin_program}")
  set(Tavrin_FOUND FALSE)
  set(Tavrin_NOT_FOUND_MESSAGE
      "no ${_tavrin_program}: this release is for another build system than ${CMAKE_HOST_SYSTEM_NAME} "
      "(the Linux release holds tavrin, the Windows release tavrin.exe)")
  unset(_tavrin_root)
  unset(_tavrin_program)
  return()
endif()

if(NOT TARGET Tavrin::tavrin)
  add_executable(Tavrin::tavrin IMPORTED)
  set_target_properties(Tavrin::tavrin PROPERTIES IMPORTED_LOCATION "${_tavrin_program}")
endif()
unset(_tavrin_root)
unset(_tavrin_program)

include("${CMAKE_CURRENT_LIST_DIR}/TavrinLauncher.cmake")
