# Runs lld-link (the command line in LINK_COMMAND, arguments split by '|') and passes its
# output on, less the warning that /ALIGN without /DRIVER draws: a section
# alignment equal to the file alignment is what an image that runs in place
# from flash needs, since it is executed where it lies in the file.
string(REPLACE "|" ";" command "${LINK_COMMAND}")
execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX REPLACE "[^\n]*warning: /align specified without /driver; image may not run\n?" "" output "${output}")
if(output)
  message("${output}")
endif()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "lld-link failed (${result})")
endif()
