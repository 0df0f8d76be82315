# Compile flags for code that is not shipped. Test and benchmark code calls into libraries built with the
# project's own flags, so the code under test stays fully optimised; what these flags trim is the time spent
# optimising and describing the test bodies themselves, which dominated the build.

# Tests, their fakes and helpers: no optimisation and line tables only (enough for stack traces and
# sanitizer reports). Compiling the test bodies with optimisation tripled their build time and bought nothing:
# the work they check runs in the optimised libraries.
function(mervane_use_test_code_flags target)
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

