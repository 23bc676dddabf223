# Own path resolution and the role decision. The probes print what the
# launcher's functions decide inside a process started by a test; the links
# let a test start them under a second name.
set(OWN_PATH_LINK_DIR "${CMAKE_BINARY_DIR}/tests/own_path linked programs")

# A Windows program from the probe source and the given sources,
# with a Unix symbolic link LINK_NAME to it in OWN_PATH_LINK_DIR (Wine maps
# the link into the Z: drive, where GetFinalPathNameByHandleW resolves it).
function(own_path_probe name link_name)
  add_executable(${name} ${name}.cpp ${ARGN})
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${name} PRIVATE tavrin_launcher_services)
  target_link_options(${name} PRIVATE -municode)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory "${OWN_PATH_LINK_DIR}"
    COMMAND ${CMAKE_COMMAND} -E rm -f "${OWN_PATH_LINK_DIR}/${link_name}"
    COMMAND ${CMAKE_COMMAND} -E create_symlink "$<TARGET_FILE:${name}>" "${OWN_PATH_LINK_DIR}/${link_name}"
    VERBATIM)
endfunction()

own_path_probe(own_path_probe "linked own path probe.exe")
# The role decision alone, without the rest of tavrin_launcher.
own_path_probe(role_probe "linked role probe.exe" "${PROJECT_SOURCE_DIR}/launcher/role.cpp")

tavrin_test(own_path_test SOURCES own_path_test.cpp LIBS tavrin_launcher_services)
add_dependencies(own_path_test own_path_probe)

# The cache is process-wide: its test has a program of its own.
tavrin_test(own_path_cache_test SOURCES own_path_cache_test.cpp LIBS tavrin_launcher_services)

tavrin_test(role_test SOURCES role_test.cpp)
add_dependencies(role_test role_probe)
