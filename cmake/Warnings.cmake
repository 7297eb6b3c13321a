# The warnings everything the project compiles builds with, as errors: the
# PE32 image's compile flags take the list, every host target links the
# interface target through target_warnings.
set(DEBUGLEVELPEI_WARNINGS -Wall -Wextra -Werror)

add_library(debuglevelpei_warnings INTERFACE)
target_compile_options(debuglevelpei_warnings INTERFACE ${DEBUGLEVELPEI_WARNINGS})

# Builds target with those warnings, in this build tree only: an installed
# target does not pass them on.
function(target_warnings target)
  target_link_libraries(${target} PRIVATE $<BUILD_INTERFACE:debuglevelpei_warnings>)
endfunction()
