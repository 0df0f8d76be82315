# Compile flags for code that is not shipped. Test and benchmark code calls into libraries built with the
# project's own flags, so the code under test stays fully optimised; what these flags trim is the time spent
# optimising and describing the test bodies themselves, which dominated the build.

# Tests, their fakes and helpers: no optimisation and line tables only (enough for stack traces and
# sanitizer reports). Compiling the test bodies with optimisation tripled their build time and bought nothing:
# the work they check runs in the optimised libraries.
#
# Test programs build in batches of source files (unity builds): a test file spends most of its compile time
# parsing and emitting the same headers' inline code as its neighbours, so compiling several as one unit
# saves most of that. So that the helpers of two test files cannot meet in one batch, each test file keeps
# its helpers and tests in `namespace MERVANE_TEST_FILE_ID {`, a name unique to the file in a unity build,
# instead of an anonymous namespace.
function(mervane_use_test_code_flags target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
                                                UNITY_BUILD_UNIQUE_ID MERVANE_TEST_FILE_ID)
    # A type without linkage (a lambda, a test's own class) inside a header's template is reported for every
    # file but the batch's first.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0 -g1)
  elseif(CMAKE_BUILD_TYPE STREQUAL "Release" OR CMAKE_BUILD_TYPE STREQUAL "MinSizeRel")
    target_compile_options(${target} PRIVATE -O0)
  else()
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

# Benchmarks keep the full optimisation they measure; line tables are enough for a profiler.
function(mervane_use_line_tables_only target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -g1)
  endif()
endfunction()

