# Helpers for the two host flavours: -m32 code that runs the module's own
# sources (UINTN and pointers 32 bits wide, IA-32 cdecl variable arguments),
# and 64-bit tools.

# Makes TARGET's link wait for what it runs (the tools, images and volumes
# DEPENDENCIES build), not its compile, which needs no more than their
# paths: a test suite or tool then compiles while they build, and is still
# never there without them. An executable is waited for by its file, a
# custom target by the files of its BUILT_FILES property.
function(target_runtime_depends target)
  foreach(dependency IN LISTS ARGN)
    get_target_property(type ${dependency} TYPE)
    if(type STREQUAL EXECUTABLE)
      set(files $<TARGET_FILE:${dependency}>)
    else()
      get_target_property(files ${dependency} BUILT_FILES)
      if(NOT files)
        message(FATAL_ERROR "${target} runs ${dependency}, which names no BUILT_FILES")
      endif()
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${files})
  endforeach()
endfunction()

function(target_host32 target)
  target_compile_options(${target} PRIVATE -m32)
  target_link_options(${target} PUBLIC -m32)
endfunction()

# GoogleTest, built from the distribution's sources for -m32.
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest/googletest)
add_library(gtest32 STATIC ${GOOGLETEST_SOURCE_DIR}/src/gtest-all.cc)
target_include_directories(gtest32 SYSTEM PUBLIC ${GOOGLETEST_SOURCE_DIR}/include PRIVATE ${GOOGLETEST_SOURCE_DIR})
target_host32(gtest32)
find_package(Threads REQUIRED)
target_link_libraries(gtest32 PUBLIC Threads::Threads)
add_library(gtest32_main STATIC ${GOOGLETEST_SOURCE_DIR}/src/gtest_main.cc)
target_link_libraries(gtest32_main PUBLIC gtest32)
target_host32(gtest32_main)

find_package(GTest REQUIRED)
include(GoogleTest)
