# tavrin_add_launcher: one more target of a project, whose output is a
# single-file launcher for 64-bit Windows that `tavrin pack` writes from
# the project's main module (a DLL that exports run_code) or program, the
# DLLs it needs and the files and folders given.
#
#   tavrin_add_launcher(<name>
#     {MAIN <dll target> | EXEC <program target or path> [EXEC_ARGS <arg>...]}
#     [DIRECTORY <folder>...] [FILES <file>...] [RUNTIME_DLLS]
#     [ICON <file.ico or .png>] [COMPANY <text>] [PRODUCT <text>]
#     [VERSION <text>] [FILE_VERSION <text>] [PRODUCT_VERSION <text>]
#     [CONSOLE] [CACHE [CACHE_ROOT <path spec>] [CACHE_CHECK stamp|hash]]
#     [PACK_OPTIONS <tavrin pack option>...]
#     [OUTPUT <file.exe>] [EXCLUDE_FROM_ALL])
#
# The application folder is laid out anew before every pack, in
# <current binary folder>/CMakeFiles/<name>.tavrin/app:
#   MAIN          the DLL target's file at the top: the main module.
#   EXEC          an executable target's file at the top, packed with
#                 --exec; anything else names a program among the files
#                 below, by its path in the folder ('/' between folders).
#   EXEC_ARGS     arguments put before the user's (--exec-arg).
#   RUNTIME_DLLS  the DLLs that the MAIN or EXEC target needs, as CMake
#                 knows them ($<TARGET_RUNTIME_DLLS>: shared libraries of
#                 the project and imported ones, not the compiler's own
#                 runtime DLLs, which a program links statically or lists
#                 in FILES), at the top.
#   DIRECTORY     each folder with all it holds, as install(DIRECTORY)
#                 places it: "assets" becomes assets/ in the application
#                 folder, "assets/" puts what it holds at the top.
#   FILES         each file at the top, under its own name (generator
#                 expressions such as $<TARGET_FILE:tgt> allowed).
# The other options are those of tavrin pack (--icon, --company, ...,
# --console, --cache, --cache-root, --cache-check); PACK_OPTIONS passes
# further ones as they are (say --level 3, or the signing options).
# Relative paths are taken from the current source folder, OUTPUT from the
# current binary folder; OUTPUT defaults to <name>.exe there. The target
# is built by default (ALL) unless EXCLUDE_FROM_ALL; its property
# TAVRIN_LAUNCHER_FILE holds the launcher's full path.
#
# The launcher is written again when any input changes, and only then:
# the main module or program, the runtime DLLs, every file given or found
# in a DIRECTORY folder, the icon, the tavrin program, and the options and
# list of files (held in the generated staging script). The files of a
# DIRECTORY folder are listed when CMake configures the project, with
# CONFIGURE_DEPENDS: every build looks at the folders again, and a file
# added or removed makes CMake configure anew and the launcher be packed
# again. A folder whose files another target writes during the build is
# therefore no DIRECTORY: give those files in FILES (they are then inputs
# of the pack, which runs after the commands that write them).
include_guard(GLOBAL)

function(tavrin_add_launcher name)
  # Quoted: a bare CACHE would be set()'s own keyword.
  set(flags "RUNTIME_DLLS;CONSOLE;CACHE;EXCLUDE_FROM_ALL")
  set(one_value MAIN EXEC ICON COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION CACHE_ROOT CACHE_CHECK OUTPUT)
  set(multi_value DIRECTORY FILES EXEC_ARGS PACK_OPTIONS)
  cmake_parse_arguments(PARSE_ARGV 1 arg "${flags}" "${one_value}" "${multi_value}")
  set(who "tavrin_add_launcher(${name})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${who}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "${who}: ${arg_KEYWORDS_MISSING_VALUES} needs a value")
  endif()
  if(DEFINED arg_MAIN AND DEFINED arg_EXEC)
    message(FATAL_ERROR "${who}: give MAIN or EXEC, not both")
  elseif(NOT DEFINED arg_MAIN AND NOT DEFINED arg_EXEC)
    message(FATAL_ERROR "${who}: needs MAIN <dll target> or EXEC <program>")
  endif()
  if(DEFINED arg_EXEC_ARGS AND NOT DEFINED arg_EXEC)
    message(FATAL_ERROR "${who}: EXEC_ARGS goes with EXEC")
  endif()
  if((DEFINED arg_CACHE_ROOT OR DEFINED arg_CACHE_CHECK) AND NOT arg_CACHE)
    message(FATAL_ERROR "${who}: CACHE_ROOT and CACHE_CHECK go with CACHE")
  endif()
  if(DEFINED arg_CACHE_CHECK AND NOT arg_CACHE_CHECK MATCHES "^(stamp|hash)$")
    message(FATAL_ERROR "${who}: CACHE_CHECK is stamp or hash, not ${arg_CACHE_CHECK}")
  endif()
  if(NOT TARGET Tavrin::tavrin)
    message(FATAL_ERROR "${who}: no Tavrin::tavrin here; call find_package(Tavrin) in this folder or above")
  endif()

  # The target whose file is the main module or program, if any.
  set(program_target "")
  if(DEFINED arg_MAIN)
    if(NOT TARGET "${arg_MAIN}")
      message(FATAL_ERROR "${who}: MAIN ${arg_MAIN} is not a target")
    endif()
    get_target_property(type "${arg_MAIN}" TYPE)
    if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY)$")
      message(FATAL_ERROR "${who}: MAIN ${arg_MAIN} is a ${type}, not a DLL (add_library(${arg_MAIN} SHARED ...))")
    endif()
    set(program_target "${arg_MAIN}")
  elseif(TARGET "${arg_EXEC}")
    get_target_property(type "${arg_EXEC}" TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      message(FATAL_ERROR "${who}: EXEC ${arg_EXEC} is a ${type}, not a program")
    endif()
    set(program_target "${arg_EXEC}")
  endif()
  if(arg_RUNTIME_DLLS AND program_target STREQUAL "")
    message(FATAL_ERROR "${who}: RUNTIME_DLLS needs MAIN or an EXEC target")
  endif()

  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${name}.tavrin")
  get_property(multi_config GLOBAL PROPERTY GENERATOR_IS_MULTI_CONFIG)
  if(multi_config)
    set(work "${work}/$<CONFIG>")
  endif()
  set(app "${work}/app")
  set(script "${work}/stage.cmake")
  if(DEFINED arg_OUTPUT)
    get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  else()
    set(output "${CMAKE_CURRENT_BINARY_DIR}/${name}.exe")
  endif()
  get_filename_component(output_folder "${output}" DIRECTORY)

  # The staging script's lines that copy each input (stage: under a name
  # in the folder; stage_at_top: under its own name), and the inputs.
  set(copies "")
  set(inputs "")
  if(program_target)
    string(APPEND copies "stage_at_top([==[$<TARGET_FILE:${program_target}>]==])\n")
    list(APPEND inputs "${program_target}" "$<TARGET_FILE:${program_target}>")
  endif()
  if(arg_RUNTIME_DLLS)
    string(APPEND copies "stage_at_top([==[$<TARGET_RUNTIME_DLLS:${program_target}>]==])\n")
    list(APPEND inputs "$<TARGET_RUNTIME_DLLS:${program_target}>")
  endif()
  foreach(file IN LISTS arg_FILES)
    if(NOT file MATCHES "^\\$<")
      get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    string(APPEND copies "stage_at_top([==[${file}]==])\n")
    list(APPEND inputs "${file}")
  endforeach()
  foreach(folder IN LISTS arg_DIRECTORY)
    get_filename_component(root "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT IS_DIRECTORY "${root}")
      message(FATAL_ERROR "${who}: DIRECTORY ${folder}: no folder ${root}")
    endif()
    set(prefix "")
    if(NOT folder MATCHES "/$")
      get_filename_component(prefix "${root}" NAME)
      set(prefix "${prefix}/")
    endif()
    file(GLOB_RECURSE found LIST_DIRECTORIES false CONFIGURE_DEPENDS "${root}/*")
    list(SORT found)
    foreach(path IN LISTS found)
      file(RELATIVE_PATH relative "${root}" "${path}")
      string(APPEND copies "stage([==[${path}]==] [==[${prefix}${relative}]==])\n")
      list(APPEND inputs "${path}")
    endforeach()
  endforeach()

  file(GENERATE OUTPUT "${script}" CONTENT "# Written by ${who}: lays out the folder that tavrin pack packs.
set(app [==[${app}]==])
file(REMOVE_RECURSE \"\${app}\")
file(MAKE_DIRECTORY \"\${app}\" [==[${output_folder}]==])
function(stage source record)
  if(EXISTS \"\${app}/\${record}\")
    message(FATAL_ERROR \"${who}: two files for \${record} in the application folder (the second: \${source})\")
  endif()
  get_filename_component(folder \"\${app}/\${record}\" DIRECTORY)
  file(MAKE_DIRECTORY \"\${folder}\")
  file(COPY_FILE \"\${source}\" \"\${app}/\${record}\")
endfunction()
function(stage_at_top sources)
  foreach(source IN LISTS sources)
    get_filename_component(record \"\${source}\" NAME)
    stage(\"\${source}\" \"\${record}\")
  endforeach()
endfunction()
${copies}")

  set(options "")
  if(DEFINED arg_EXEC)
    if(program_target)
      list(APPEND options --exec "$<TARGET_FILE_NAME:${program_target}>")
    else()
      list(APPEND options --exec "${arg_EXEC}")
    endif()
    foreach(exec_arg IN LISTS arg_EXEC_ARGS)
      list(APPEND options --exec-arg "${exec_arg}")
    endforeach()
  endif()
  foreach(setting COMPANY PRODUCT VERSION FILE_VERSION PRODUCT_VERSION CACHE_ROOT CACHE_CHECK)
    if(DEFINED arg_${setting})
      string(TOLOWER "--${setting}" option)
      string(REPLACE "_" "-" option "${option}")
      list(APPEND options "${option}" "${arg_${setting}}")
    endif()
  endforeach()
  if(DEFINED arg_ICON)
    get_filename_component(icon "${arg_ICON}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options --icon "${icon}")
    list(APPEND inputs "${icon}")
  endif()
  if(arg_CONSOLE)
    list(APPEND options --console)
  endif()
  if(arg_CACHE)
    list(APPEND options --cache)
  endif()
  list(APPEND options ${arg_PACK_OPTIONS})
  if(DEFINED arg_MAIN)
    set(operands "${app}" "$<TARGET_FILE_NAME:${arg_MAIN}>" "${output}")
  else()
    set(operands "${app}" "${output}")
  endif()

  # The target depends on a stamp written after the launcher, not on the
  # launcher itself: CMake takes a dependency on <folder>/<stem>.exe for
  # the target <stem> when that target's file lies in the same folder (a
  # launcher hello.exe beside hello.dll), and the pack would never run.
  # The launcher comes first among the outputs, so that a build writes it
  # again when it is missing or older than an input.
  set(stamp "${work}/launcher.stamp")
  get_filename_component(output_name "${output}" NAME)
  add_custom_command(OUTPUT "${output}" "${stamp}"
    COMMAND "${CMAKE_COMMAND}" -P "${script}"
    COMMAND Tavrin::tavrin pack ${options} ${operands}
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    DEPENDS "${script}" "$<TARGET_FILE:Tavrin::tavrin>" ${inputs}
    COMMENT "Packing the launcher ${output_name}"
    VERBATIM)
  if(arg_EXCLUDE_FROM_ALL)
    add_custom_target(${name} DEPENDS "${stamp}")
  else()
    add_custom_target(${name} ALL DEPENDS "${stamp}")
  endif()
  set_target_properties(${name} PROPERTIES
    TAVRIN_LAUNCHER_FILE "${output}"
    ADDITIONAL_CLEAN_FILES "${work}")
endfunction()
