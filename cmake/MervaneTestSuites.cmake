# Registers a GoogleTest binary with CTest as one test per suite, so each suite runs in a single process
# (starting a process per test case dominated the sanitizer build's test time). The suites are listed from
# the binary after every build; extra CTest properties may follow PROPERTIES.
function(mervane_add_test_suites target)
  cmake_parse_arguments(arg "" "" "PROPERTIES" ${ARGN})
  mervane_use_test_code_flags(${target})
  set(listed "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(loader "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_loader.cmake")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>" -D "CTEST_FILE=${listed}"
            -D "TEST_PROPERTIES=${arg_PROPERTIES}" -P "${PROJECT_SOURCE_DIR}/cmake/list_test_suites.cmake"
    BYPRODUCTS "${listed}"
    VERBATIM)
  file(WRITE "${loader}"
       "if(EXISTS \"${listed}\")\n  include(\"${listed}\")\nelse()\n"
       "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${loader}")
endfunction()
