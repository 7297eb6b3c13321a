# Test suites: one GoogleTest executable each, registered under one name.

# add_test_suite(SUITE [TARGET name] [HOST32] [IMAGE] SOURCES files... [LINKS targets...]
#                [DEFINITIONS defs...] [DEPENDS targets...])
# A GoogleTest executable (SUITE_tests unless TARGET names it) whose tests
# ctest knows as SUITE.Test.Case, so that `ctest -R '^SUITE\.'` runs the
# suite. HOST32: built -m32 with the module's sources (GoogleTest's -m32
# build). IMAGE: DEBUG_LEVEL_PEI_IMAGE names the shipped image, built first.

# Compiles a test executable's own sources for build speed; the code under
# test, in the libraries it links, keeps the build's flags. The sources are
# one translation unit (a unity build): GoogleTest's headers and the
# templates its assertions instantiate are then compiled once per suite
# rather than once per file. Names at file scope must then differ across
# the suite's files. They are compiled unoptimised, with line tables only
# where the build has debug information (enough for a backtrace): under
# half the compile time of -O2 with full DWARF, and a smaller link.
set(TEST_CODE_OPTIONS -O0 $<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
function(target_test_code target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${target} PRIVATE ${TEST_CODE_OPTIONS})
endfunction()

# Where the build compiles in unity batches, the 64-bit test suites (each
# one translation unit) share one precompiled header of GoogleTest and the
# standard headers most of them include, made once by test_code_headers
# with the flags every suite compiles with: the suites then parse none of
# it. clang reads from it only what a unit uses, so there it holds
# nlohmann-json as well; g++ loads all of it into every unit, and json, which
# three suites use, would cost the others more than it saves them. A plain
# build (CMAKE_UNITY_BUILD off) makes none: a suite is still one unit there,
# its first file compiled from its own includes alone. No check builds the
# suites so (the subdirectory install check builds no suite), so a first
# file that leans on this header, like a later one on its neighbours'
# includes, builds in every preset and fails only in a plain build of the
# tests. The two -m32 suites parse their headers themselves: a second header
# for them would cost more than it saves.
if(CMAKE_UNITY_BUILD)
  find_package(nlohmann_json REQUIRED)
  add_library(test_code_headers OBJECT ${PROJECT_SOURCE_DIR}/Tests/TestCodeHeaders.cpp)
  target_test_code(test_code_headers)
  target_link_libraries(test_code_headers PRIVATE repo_includes GTest::gtest nlohmann_json::nlohmann_json)
  target_warnings(test_code_headers)
  target_precompile_headers(test_code_headers PRIVATE
    <gtest/gtest.h> $<$<CXX_COMPILER_ID:Clang>:<nlohmann/json.hpp$<ANGLE-R>> <algorithm> <cstdint> <cstdio> <cstdlib>
    <cstring> <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string> <string_view>
    <vector>)
endif()
function(target_test_headers target)
  if(TARGET test_code_headers)
    target_precompile_headers(${target} REUSE_FROM test_code_headers)
  endif()
endfunction()

# GoogleTest's -m32 build is test code as well.
target_compile_options(gtest32 PRIVATE ${TEST_CODE_OPTIONS})
target_compile_options(gtest32_main PRIVATE ${TEST_CODE_OPTIONS})

function(add_test_suite suite)
  cmake_parse_arguments(SUITE "HOST32;IMAGE" "TARGET" "SOURCES;LINKS;DEFINITIONS;DEPENDS" ${ARGN})
  set(target ${suite}_tests)
  if(SUITE_TARGET)
    set(target ${SUITE_TARGET})
  endif()
  add_executable(${target} ${SUITE_SOURCES})
  target_test_code(${target})
  if(SUITE_HOST32)
    target_host32(${target})
    target_link_libraries(${target} PRIVATE repo_includes ${SUITE_LINKS} gtest32_main)
  else()
    target_link_libraries(${target} PRIVATE repo_includes ${SUITE_LINKS} GTest::gtest_main)
    target_test_headers(${target})
  endif()
  target_warnings(${target})
  if(SUITE_IMAGE)
    target_pe32_image(${target} DebugLevelPei DEBUG_LEVEL_PEI_IMAGE)
  endif()
  if(SUITE_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${SUITE_DEFINITIONS})
  endif()
  if(SUITE_DEPENDS)
    target_runtime_depends(${target} ${SUITE_DEPENDS})
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${suite}. DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()
