# The fuzzing configuration (ZELK_FUZZ=ON, see scripts/fuzz): clang with libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer; only the libraries the engine reads its
# input with, and the fuzzers of fuzz/. No tests, no benchmarks, no programs.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZELK_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
set(TARVOLINE_BUILD_TESTS OFF)
set(TARVOLINE_BUILD_BENCH OFF)

# Libraries get the coverage feedback without libFuzzer's main; fuzzers link it (fuzz/). Line
# tables are enough for the reports' stack traces, at half the compile time of full debug
# information.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                    -fno-omit-frame-pointer -g1)
add_link_options(-fsanitize=address,undefined)

macro(zelk_fuzz_tree)
  add_subdirectory(foundation)
  add_subdirectory(ipc)
  add_subdirectory(backend)
  add_subdirectory(engine-context)
  add_subdirectory(runtime-services)
  add_subdirectory(engine)
  add_subdirectory(fuzz)
endmacro()
