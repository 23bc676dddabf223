# Tests of the decompressing reader and the record walk. Included from
# attached/CMakeLists.txt.

# Blocks crafted at build time for the probe: fixtures/attached_NAME.block.
set(attached_test_blocks "")
function(attached_test_block name)
  set(block "${TAVRIN_FIXTURE_DIR}/attached_${name}.block")
  add_custom_command(OUTPUT "${block}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TAVRIN_FIXTURE_DIR}"
    COMMAND "${TAVRIN_CRAFT_BLOCK}" -o "${block}" ${ARGN}
    DEPENDS "${TAVRIN_CRAFT_BLOCK}" VERBATIM)
  set(attached_test_blocks ${attached_test_blocks} "${block}" PARENT_SCOPE)
endfunction()

attached_test_block(window27 --raw-frame 27 --record-text main.dll=x)
attached_test_block(window28 --raw-frame 28 --record-text main.dll=x)
attached_test_block(cut_compressed --record-fill main.dll=300000 --cut 20)
attached_test_block(cut_raw --raw-frame 27 --record-fill main.dll=300000 --cut 1000)
attached_test_block(size_beyond_frame --record-size main.dll=100:xyz)
attached_test_block(name_1024 --long-name 1024)
attached_test_block(damaged_first_size --record-size main.dll=18446744073709551615: --no-end-record)
attached_test_block(only_end)
attached_test_block(file_in_the_way --record-text main.dll=m --record-text blocker=b
  --record-text [=[blocker\inner.txt=i]=])
add_custom_target(attached_test_blocks DEPENDS ${attached_test_blocks})

add_executable(attached_probe tests/attached_probe.cpp)
target_compile_options(attached_probe PRIVATE ${TAVRIN_WARNINGS})
target_link_libraries(attached_probe PRIVATE tavrin_attached tavrin_test_build_info tavrin_test_support)
target_link_options(attached_probe PRIVATE -municode)
set_target_properties(attached_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")

tavrin_test(attached_reader_test
  SOURCES tests/attached_reader_test.cpp tests/test_blocks.cpp
  LIBS tavrin_attached)
tavrin_test(file_extraction_test
  SOURCES tests/file_extraction_test.cpp tests/test_blocks.cpp
  LIBS tavrin_attached)
tavrin_test(attached_probe_test SOURCES tests/attached_probe_test.cpp)
add_dependencies(attached_probe_test attached_probe attached_test_blocks)
tavrin_test(tree_check_test
  SOURCES tests/tree_check_test.cpp
  LIBS tavrin_attached ntdll)
