# Helpers shared by every subsystem's CMakeLists.txt.

set(ZELK_WARNINGS -Wall -Wextra)

# The heavy headers nearly every file includes, compiled once per target (ZELK_PCH=OFF turns
# it off, e.g. to check that every file includes what it uses).
option(ZELK_PCH "Precompile the heavy common headers" ON)
set(ZELK_PCH_HEADERS <string> <vector> <map> <memory> <functional> <mutex> <optional>
    <nlohmann/json.hpp> <spdlog/spdlog.h> <fmt/format.h>)
set(ZELK_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# zelk_precompile(<target> [TESTS])
# Precompiles the common headers for one target; TESTS adds the test frameworks.
function(zelk_precompile target)
  if(NOT ZELK_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  target_precompile_headers(${target} PRIVATE ${ZELK_PCH_HEADERS})
  if(ARG_TESTS)
    target_precompile_headers(${target} PRIVATE ${ZELK_TEST_PCH_HEADERS})
  endif()
endfunction()

# zelk_library(<target> [DEPS ...])
# One static library per subsystem, made of every src/*.cpp of the calling folder,
# with include/ as its public include folder.
function(zelk_library target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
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
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  zelk_precompile(${target})
endfunction()

# zelk_tests(<subsystem> [DEPS ...])
# Every tests/*_test.cpp of the calling folder goes into one GoogleTest program
# "<subsystem>_tests"; every tests/programs/<name>.cpp becomes a helper program
# "<name>" that the tests start as a child process (its folder is passed to the
# tests as ZELK_TEST_PROGRAM_DIR).
function(zelk_tests subsystem)
  if(NOT TARVOLINE_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(test_bin_dir ${CMAKE_BINARY_DIR}/tests)
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/*.cpp)
  foreach(program ${programs})
    get_filename_component(name ${program} NAME_WE)
    add_executable(${name} ${program})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir})
    target_compile_options(${name} PRIVATE ${ZELK_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${subsystem}_tests)
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir})
  target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
  target_compile_definitions(${target} PRIVATE
    ZELK_TEST_PROGRAM_DIR="${test_bin_dir}"
    ZELK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
    ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support GTest::gmock GTest::gtest_main)
  zelk_precompile(${target} TESTS)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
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
  file(GLOB programs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/programs/*.cpp)
  set(helpers)
  foreach(program ${programs})
    get_filename_component(name ${program} NAME_WE)
    add_executable(${name} ${program})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir})
    target_compile_options(${name} PRIVATE ${ZELK_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support)
    list(APPEND helpers ${name})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_qtest.cpp)
  foreach(source ${sources})
    get_filename_component(target ${source} NAME_WE)
    add_executable(${target} ${source})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${test_bin_dir} AUTOMOC ON)
    target_compile_options(${target} PRIVATE ${ZELK_WARNINGS})
    target_compile_definitions(${target} PRIVATE
      ZELK_TEST_PROGRAM_DIR="${test_bin_dir}"
      ZELK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
      ZELK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} test_support Qt6::Test)
    if(helpers OR ARG_NEEDS)
      add_dependencies(${target} ${helpers} ${ARG_NEEDS})
    endif()
    add_test(NAME ${subsystem}.${target} COMMAND ${target})
    set_tests_properties(${subsystem}.${target} PROPERTIES
      LABELS ${subsystem} TIMEOUT 600 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endforeach()
endfunction()
