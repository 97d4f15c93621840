# Helpers shared by every subsystem's CMakeLists.txt.

# The project's own code compiles without a warning: one that appears fails the build, so it is
# read when it is new. Generated code (Qt's compilers) and third-party headers are not ours and
# keep their warnings out of this list.
set(ZELK_WARNINGS -Wall -Wextra)
if(ZELK_WERROR)
  list(APPEND ZELK_WARNINGS -Werror)
endif()

# zelk_shared_code(<target>...)
# Code compiled alike in every tree, so the sanitizer tree takes its objects from the compiler
# cache instead of compiling them again: not instrumented (whatever it calls in the libraries
# still is), at -Og, with no build folder compiled in. For the test code, the tools that serve
# the tests, and the C++ that Qt's QML and resource compilers generate from our interface files.
function(zelk_shared_code)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES ZELK_TEST_CODE ON)
    target_compile_options(${target} PRIVATE ${ZELK_WARNINGS} $<$<CONFIG:RelWithDebInfo,Release>:-Og>)
  endforeach()
endfunction()

# zelk_test_code(<target>...)
# Marks targets as test code: shared code (above) that finds the build tree it runs from at run
# time (test-support/BuildPaths.h, included first). Test code needs no -O2: -Og compiles it in
# well under two thirds of the time, while the libraries and programs under test keep the build's
# own level (ZELK_OPTIMISATION); instrumenting the tests' own code tripled its compile time and checked only
# itself (the tests link the sanitizer runtimes, so everything they call is checked).
function(zelk_test_code)
  zelk_shared_code(${ARGN})
  foreach(target ${ARGN})
    # Eight test files per compiler run: the test frameworks' and libraries' headers are parsed
    # once per batch instead of once per file. A file whose local names clash with another's is
    # compiled alone (its folder sets SKIP_UNITY_BUILD_INCLUSION on it). In a batch, a test class
    # holding a file-local type looks like a header's to the compiler: that warning means nothing.
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    target_compile_options(${target} PRIVATE
      "SHELL:-include ${CMAKE_SOURCE_DIR}/tools/test-support/include/test-support/BuildPaths.h")
    # Qt's test library otherwise compiles the target's build folder in (for QFINDTESTDATA, which
    # no test uses), and the other tree would miss every QTest program in the compiler cache.
    set_target_properties(${target} PROPERTIES QT_TESTCASE_BUILDDIR ${CMAKE_CURRENT_SOURCE_DIR})
  endforeach()
endfunction()

# zelk_batch_sources(<target>...)
# Compiles a library's files in batches of eight: most of a file's compile time goes to the
# headers it shares with its neighbours (the standard library, nlohmann/json, fmt, nng) and to
# the inline code they instantiate, which a batch parses and generates once. Names local to a
# file must therefore differ from those of the other files of its library.
function(zelk_batch_sources)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endforeach()
endfunction()

# zelk_library(<target> [DEPS ...] [PRIVATE_DEPS ...])
# One static library per subsystem, made of every src/*.cpp of the calling folder,
# with include/ as its public include folder. DEPS are what its headers need; PRIVATE_DEPS
# only its sources (a static library still hands them on to the link).
function(zelk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY ZELK_LIBRARIES ${target})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # No code yet: headers only.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  zelk_batch_sources(${target})
endfunction()

# zelk_test_programs(<out-var> [deps...])
# Every tests/programs/<name>.cpp of the calling folder becomes a helper program "<name>" in the
# tests' folder that tests start as a child process; <out-var> receives their target names.
function(zelk_test_programs out_var)
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/*.cpp)
  set(helpers)
  foreach(program ${programs})
    get_filename_component(name ${program} NAME_WE)
    add_executable(${name} ${program})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    zelk_test_code(${name})
    target_link_libraries(${name} PRIVATE ${ARGN} test_support)
    list(APPEND helpers ${name})
  endforeach()
  set(${out_var} ${helpers} PARENT_SCOPE)
endfunction()

# zelk_tests(<subsystem> [DEPS ...] [QUICK_SUITES <suite>...])
# Every tests/*_test.cpp of the calling folder goes into one GoogleTest program
# "<subsystem>_tests"; every tests/programs/<name>.cpp becomes a helper program
# "<name>" that the tests start as a child process (its folder is passed to the
# tests as ZELK_TEST_PROGRAM_DIR).
# Each case is a test of its own, run in a process of its own, except the QUICK_SUITES:
# suites of quick, self-contained cases that run together in one process as the test
# "<subsystem>_tests.quick_suites" (a process start per case cost them more than their
# work, above all in the sanitizer build). A suite named there that no longer exists
# changes nothing; a new suite runs case by case until it is named.
function(zelk_tests subsystem)
  if(NOT TARVOLINE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;QUICK_SUITES" ${ARGN})
  set(test_bin_dir ${CMAKE_BINARY_DIR}/tests)
  zelk_test_programs(helpers ${ARG_DEPS})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${subsystem}_tests)
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir})
  zelk_test_code(${target})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gmock GTest::gtest_main)
  set(filter)
  if(ARG_QUICK_SUITES)
    list(TRANSFORM ARG_QUICK_SUITES APPEND ".*")
    list(JOIN ARG_QUICK_SUITES ":" quick)
    add_test(NAME ${target}.quick_suites COMMAND ${target} --gtest_filter=${quick})
    set_tests_properties(${target}.quick_suites PROPERTIES TIMEOUT 300)
    set(filter TEST_FILTER "-${quick}")
  endif()
  gtest_discover_tests(${target} ${filter} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# zelk_bundle(<target> ENTRY_POINTS <name>... SOURCES <file>... [DEPS ...])
# A bundle: a shared object loaded into a host process (dlopen, RTLD_LOCAL), in build/lib. Its
# version script makes every symbol but the C entry points local; it resolves everything at
# link time (--no-undefined), stays mapped once loaded (-z nodelete: a host that unloads it
# cannot leave a thread or an atexit handler pointing into unmapped code) and names only the
# shared libraries it uses. A test checks the built file (cmake/check-bundle).
function(zelk_bundle target)
  cmake_parse_arguments(ARG "" "" "ENTRY_POINTS;SOURCES;DEPS" ${ARGN})
  if(NOT ARG_ENTRY_POINTS OR NOT ARG_SOURCES)
    message(FATAL_ERROR "zelk_bundle(${target}) needs ENTRY_POINTS and SOURCES")
  endif()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  list(JOIN ARG_ENTRY_POINTS ";\n    " globals)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")

  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    LINK_DEPENDS ${script})
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS} ${ZELK_FOREIGN_OBJECT_FLAGS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} -Wl,--no-undefined
                      -Wl,-z,nodelete -Wl,--as-needed)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} zelk_spdlog)

  if(TARVOLINE_BUILD_TESTS)
    add_test(NAME ${target}.exports
             COMMAND ${CMAKE_SOURCE_DIR}/cmake/check-bundle $<TARGET_FILE:${target}> ${ARG_ENTRY_POINTS})
    set_tests_properties(${target}.exports PROPERTIES LABELS bundle)
  endif()
endfunction()

# zelk_keyring_tests(<subsystem> [TIMEOUT seconds] [DEPS ...] [NEEDS programs...] [INCLUDES dirs...])
# Every tests/keyring/*_test.cpp of the calling folder goes into one GoogleTest program
# "<subsystem>_keyring_tests" whose test cases each run in a D-Bus session and keyring of their
# own (tools/keyring-session). NEEDS names the programs the tests start; their tests are named
# "keyring.*" and labelled keyring.
function(zelk_keyring_tests subsystem)
  if(NOT TARVOLINE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPS;NEEDS;INCLUDES" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(target ${subsystem}_keyring_tests)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/keyring/*_test.cpp)
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/keyring-session)
  zelk_test_code(${target})
  if(ARG_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gtest_main)
  if(ARG_NEEDS)
    add_dependencies(${target} ${ARG_NEEDS})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "keyring." DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS keyring)
endfunction()

# zelk_qt_tests(<subsystem> [DEPS ...] [NEEDS ...])
# Every tests/*_qtest.cpp of the calling folder is a QTest program "<name>_qtest" of its own
# (one test class per file), registered with ctest under label <subsystem> and run on the
# offscreen platform; every tests/programs/<name>.cpp becomes a helper program as with
# zelk_tests. NEEDS names programs the tests start, built first.
function(zelk_qt_tests subsystem)
  if(NOT TARVOLINE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;NEEDS" ${ARGN})
  set(test_bin_dir ${CMAKE_BINARY_DIR}/tests)
  zelk_test_programs(helpers ${ARG_DEPS})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_qtest.cpp)
  foreach(source ${sources})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir} AUTOMOC ON)
    zelk_test_code(${target})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support Qt6::Test)
    if(helpers OR ARG_NEEDS)
      add_dependencies(${target} ${helpers} ${ARG_NEEDS})
    endif()
    add_test(NAME ${subsystem}.${target} COMMAND ${target})
    set_tests_properties(${subsystem}.${target} PROPERTIES
      LABELS ${subsystem} TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
