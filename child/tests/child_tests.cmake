# Tests of the child process module: probes that run one operation in a
# process of their own, DLL fixtures for the main module hand-off, and the
# test programs.

function(child_probe name)
  add_executable(${name} tests/${name}.cpp)
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${name} PRIVATE tavrin_child)
  target_link_options(${name} PRIVATE -municode)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
endfunction()

child_probe(child_command_line_probe)
child_probe(child_launch_probe)
child_probe(main_module_probe)

# Each module DLL in a folder of its own below tests/fixtures/modules, so
# that a test can choose what lies beside what.
set(CHILD_MODULES_DIR "${CMAKE_BINARY_DIR}/tests/fixtures/modules")
function(child_fixture_module name folder source)
  add_library(${name} SHARED tests/${source})
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_options(${name} PRIVATE -s)
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY "${CHILD_MODULES_DIR}/${folder}"
    ARCHIVE_OUTPUT_DIRECTORY "${CHILD_MODULES_DIR}/lib")
endfunction()

child_fixture_module(no_entry_module no_entry no_entry_module.cpp)
child_fixture_module(cwd_only_dependency cwd_only cwd_only_dependency.cpp)
child_fixture_module(cwd_dependent_module cwd_dependent cwd_dependent_module.cpp)
target_link_libraries(cwd_dependent_module PRIVATE cwd_only_dependency)

tavrin_test(child_command_line_test SOURCES tests/child_command_line_test.cpp LIBS tavrin_launcher_services)
add_dependencies(child_command_line_test child_command_line_probe)

tavrin_test(child_launch_test SOURCES tests/child_launch_test.cpp)
add_dependencies(child_launch_test child_launch_probe)

tavrin_test(clean_up_test SOURCES tests/clean_up_test.cpp LIBS tavrin_child)
add_dependencies(clean_up_test child_launch_probe)

tavrin_test(main_module_test SOURCES tests/main_module_test.cpp)
add_dependencies(main_module_test main_module_probe example_app example_app_files no_entry_module
                 cwd_dependent_module)

# End to end: launchers around the fixture modules (the example
# application's launcher, example.exe, comes from examples/).
tavrin_fixture_launcher(child_no_entry UNCHECKED PACK $<TARGET_FILE:no_entry_module> DEPENDS no_entry_module)
tavrin_fixture_launcher(child_cwd_dependent PACK $<TARGET_FILE:cwd_dependent_module>
  DEPENDS cwd_dependent_module)
tavrin_test(child_end_to_end_test SOURCES tests/child_end_to_end_test.cpp)
add_dependencies(child_end_to_end_test fixture_example fixture_child_no_entry fixture_child_cwd_dependent
                 cwd_only_dependency)

tavrin_test(stale_folders_test SOURCES tests/stale_folders_test.cpp LIBS tavrin_child)
add_dependencies(stale_folders_test sleeper)
