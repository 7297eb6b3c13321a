# Run by `cmake --install` for the debug component: puts the debug symbols of
# PROGRAM (an ELF file of the build, before stripping) where GDB looks for
# them by build ID, PREFIX/lib/debug/.build-id/xx/rest.debug, under DESTDIR.
execute_process(COMMAND ${READELF} --notes ${PROGRAM} OUTPUT_VARIABLE notes RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
  message(FATAL_ERROR "${PROGRAM} has no build ID")
endif()
set(directory "$ENV{DESTDIR}${PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}")
file(MAKE_DIRECTORY "${directory}")
set(output "${directory}/${CMAKE_MATCH_2}.debug")
execute_process(COMMAND ${OBJCOPY} --only-keep-debug --compress-debug-sections ${PROGRAM} ${output}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "objcopy --only-keep-debug ${PROGRAM} failed (${result})")
endif()
file(CHMOD "${output}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${output}")
