# Two fixture launchers whose resources the test reads back: one with the
# defaults, one with a user's icon (a PNG) and build strings of its own.

set(icon_source "${TAVRIN_FIXTURE_DIR}/resources_icon_source.png")
add_custom_command(
  OUTPUT "${icon_source}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRIN_FIXTURE_DIR}"
  COMMAND "${CMAKE_CURRENT_LIST_DIR}/make_icon_source.py" "${icon_source}"
  DEPENDS "${CMAKE_CURRENT_LIST_DIR}/make_icon_source.py"
  VERBATIM)

tavrin_fixture_launcher(resources_default CRAFT --record-text main.dll=x)
tavrin_fixture_launcher(resources_custom CRAFT --record-text main.dll=x
  DEPENDS "${icon_source}"
  EXE_ARGS --company "Nørdlys Søftware" --product "Pixel Fox" --icon "${icon_source}")

tavrin_test(executable_resources_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/executable_resources_test.cpp"
  LIBS version)
add_dependencies(executable_resources_test fixture_resources_default fixture_resources_custom)
