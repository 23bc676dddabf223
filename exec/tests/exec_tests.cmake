# Tests of the exec main module: the probe program and its DLL in an
# application folder, launchers packed from it with tavrin pack --exec as
# a user packs them, launchers with damaged program records, and
# the test programs.
set(EXEC_APP_DIR "${TAVRIN_FIXTURE_DIR}/exec_app")

add_library(exec_probe_text SHARED tests/exec_probe_text.cpp)
add_executable(exec_probe tests/exec_probe.cpp)
target_link_libraries(exec_probe PRIVATE exec_probe_text)
target_link_options(exec_probe PRIVATE -municode)
foreach(target exec_probe_text exec_probe)
  target_compile_options(${target} PRIVATE ${TAVRIN_WARNINGS})
  target_link_options(${target} PRIVATE -s)
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${EXEC_APP_DIR}/bin"
    ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/exec/lib")
endforeach()

set(exec_note "${EXEC_APP_DIR}/data/note.txt")
add_custom_command(OUTPUT "${exec_note}"
  COMMAND ${CMAKE_COMMAND} -E copy "${CMAKE_CURRENT_SOURCE_DIR}/tests/note.txt" "${exec_note}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/note.txt" VERBATIM)
# One target copies the note: were the copy an output that every launcher's
# command depends on, each launcher's target would copy it again, and one
# launcher would pack it while another rewrites it. The launchers depend on
# the source (to be packed again when it changes) and on this target.
add_custom_target(fixture_exec_app_note DEPENDS "${exec_note}")
set(EXEC_APP_FILES exec_probe exec_probe_text "${CMAKE_CURRENT_SOURCE_DIR}/tests/note.txt")

# A launcher packed from the probe's folder by tavrin pack with ARGS
# (--exec and the rest).
function(exec_fixture_launcher name)
  set(exe "${TAVRIN_FIXTURE_DIR}/${name}.exe")
  add_custom_command(OUTPUT "${exe}"
    COMMAND "${TAVRIN_TOOL}" pack -q ${ARGN} "${EXEC_APP_DIR}" "${exe}"
    DEPENDS "${TAVRIN_TOOL}" ${EXEC_APP_FILES}
    VERBATIM)
  add_custom_target(fixture_${name} DEPENDS "${exe}")
  add_dependencies(fixture_${name} tavrin_exec exec_probe exec_probe_text fixture_exec_app_note)
  add_dependencies(tavrin_fixtures fixture_${name})
endfunction()

exec_fixture_launcher(exec_plain --exec bin/exec_probe.exe)
exec_fixture_launcher(exec_leading --exec "bin\\exec_probe.exe" --exec-arg=--lead "--exec-arg=two words"
  --exec-arg= "--exec-arg=grüße")
exec_fixture_launcher(exec_console --console --exec bin/exec_probe.exe)
# The cached mode, its kept tree below the test's own TEMP.
exec_fixture_launcher(exec_cached --cache --cache-root "{TEMP}\\tavrin-cache\\{PRODUCT}" --product "Exec Cached"
  --exec bin/exec_probe.exe)

# {APP_DIR} in leading arguments: alone (the file the probe opens, its
# first argument), inside a longer one, twice, and written literally; per
# run, and in the cached mode with a kept tree whose path has blanks and
# non-ASCII letters.
set(exec_app_dir_args --exec bin/exec_probe.exe "--exec-arg={APP_DIR}\\data\\note.txt"
  "--exec-arg=--require={APP_DIR}\\boot.js" "--exec-arg={APP_DIR}|{APP_DIR}" "--exec-arg={{APP_DIR}}")
exec_fixture_launcher(exec_app_dir ${exec_app_dir_args})
exec_fixture_launcher(exec_app_dir_cached --cache --product "Exec App Dir"
  --cache-root "{TEMP}\\kept grüße\\{PRODUCT}" ${exec_app_dir_args})

# Node.js for Windows (scripts/fetch-node-windows.sh) with a script and a
# module it preloads, named through {APP_DIR}; per run and cached.
set(NODE_WINDOWS "${CMAKE_BINARY_DIR}/../node-windows/node.exe")
if(EXISTS "${NODE_WINDOWS}")
  set(node_app_dir "${TAVRIN_FIXTURE_DIR}/node_app")
  set(node_app_files "")
  set(node_app_sources "")
  foreach(file node.exe app.js boot.js data/greeting.txt)
    set(source "${CMAKE_CURRENT_SOURCE_DIR}/tests/node_app/${file}")
    if(file STREQUAL "node.exe")
      set(source "${NODE_WINDOWS}")
    endif()
    add_custom_command(OUTPUT "${node_app_dir}/${file}"
      COMMAND ${CMAKE_COMMAND} -E copy "${source}" "${node_app_dir}/${file}"
      DEPENDS "${source}" VERBATIM)
    list(APPEND node_app_files "${node_app_dir}/${file}")
    list(APPEND node_app_sources "${source}")
  endforeach()
  # The folder is made by one target only: were its copies outputs that both
  # launchers' commands depend on, each launcher's target would copy them
  # again, and one would pack a file while the other rewrites it. The
  # launchers depend on the sources (to be packed again when one changes)
  # and on this target (to be packed after the copies).
  add_custom_target(fixture_node_app_files DEPENDS ${node_app_files})
  # Level 3: Node.js alone is 87 MB, which level 19 takes long to pack.
  set(node_pack_args -q --level 3 --console --exec node.exe "--exec-arg=--require={APP_DIR}\\boot.js"
    "--exec-arg={APP_DIR}\\app.js")
  foreach(variant node_app node_app_cached)
    set(extra "")
    if(variant STREQUAL "node_app_cached")
      set(extra --cache --product "Node App" --cache-root "{TEMP}\\tavrin-cache\\{PRODUCT}")
    endif()
    add_custom_command(OUTPUT "${TAVRIN_FIXTURE_DIR}/${variant}.exe"
      COMMAND "${TAVRIN_TOOL}" pack ${node_pack_args} ${extra} "${node_app_dir}" "${TAVRIN_FIXTURE_DIR}/${variant}.exe"
      DEPENDS "${TAVRIN_TOOL}" ${node_app_sources} VERBATIM)
    add_custom_target(fixture_${variant} DEPENDS "${TAVRIN_FIXTURE_DIR}/${variant}.exe")
    add_dependencies(fixture_${variant} fixture_node_app_files)
    add_dependencies(tavrin_fixtures fixture_${variant})
  endforeach()
endif()

# Program records that the packer would refuse, packed by hand beside the
# exec main module.
function(exec_record_launcher name record)
  tavrin_fixture_launcher(${name} PACK --main tavrin-exec.dll "tavrin-exec.dll=$<TARGET_FILE:tavrin_exec>"
    "tavrin-exec.txt=${CMAKE_CURRENT_SOURCE_DIR}/tests/${record}" ${ARGN}
    DEPENDS tavrin_exec "${CMAKE_CURRENT_SOURCE_DIR}/tests/${record}")
endfunction()
exec_record_launcher(exec_missing missing_record.txt "${EXEC_APP_DIR}")
exec_record_launcher(exec_damaged damaged_record.txt "damaged.exe=${CMAKE_CURRENT_SOURCE_DIR}/tests/damaged_program.txt")
exec_record_launcher(exec_outside outside_record.txt)
add_dependencies(fixture_exec_missing exec_probe exec_probe_text)

tavrin_test(exec_unit_test SOURCES tests/exec_unit_test.cpp LIBS tavrin_exec_core)
tavrin_test(exec_end_to_end_test SOURCES tests/exec_end_to_end_test.cpp)
add_dependencies(exec_end_to_end_test fixture_exec_plain fixture_exec_leading fixture_exec_console
                 fixture_exec_missing fixture_exec_damaged fixture_exec_outside fixture_word_count
                 fixture_exec_app_dir fixture_exec_app_dir_cached)
if(TARGET fixture_node_app)
  add_dependencies(exec_end_to_end_test fixture_node_app fixture_node_app_cached)
endif()

# The packing side, on the build machine.
add_test(NAME pack_app_exec_test
  COMMAND python3 "${CMAKE_CURRENT_SOURCE_DIR}/tests/pack_app_exec_test.py" "${EXEC_APP_DIR}")
set_tests_properties(pack_app_exec_test PROPERTIES ENVIRONMENT "TAVRIN_BUILD_DIR=${CMAKE_BINARY_DIR}/..")
