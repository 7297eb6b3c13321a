# Writes OUTPUT, the gzipped manual page of PROGRAM: help2man on its --help,
# with the sections of INCLUDE and, for each of SUBCOMMANDS ('|'-separated),
# the usage and positionals of `PROGRAM SUB --help`. The build directory,
# which the help shows in default paths, reads as INSTALLED_IMAGE; the
# page's date is the release's (RELEASE_EPOCH), so that builds agree.
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
set(include "${OUTPUT}.h2m")
file(READ "${INCLUDE}" sections)
if(SUBCOMMANDS)
  string(APPEND sections "\n[SUBCOMMANDS]\n")
  string(REPLACE "|" ";" subcommands "${SUBCOMMANDS}")
  foreach(subcommand IN LISTS subcommands)
    execute_process(COMMAND ${PROGRAM} ${subcommand} --help OUTPUT_VARIABLE help RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${NAME} ${subcommand} --help failed (${result})")
    endif()
    # The options are the main page's; the exit statuses and examples stay.
    string(REGEX REPLACE "\nOptions:.*\n(Exit status:)" "\n\\1" help "${help}")
    string(REPLACE "\\" "\\e" help "${help}")
    string(APPEND sections ".SS ${NAME} ${subcommand}\n.nf\n${help}\n.fi\n")
  endforeach()
endif()
file(WRITE "${include}" "${sections}")

set(ENV{SOURCE_DATE_EPOCH} ${RELEASE_EPOCH})
set(ENV{LC_ALL} C.UTF-8)
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --source=DebugLevelPei "--version-string=${VERSION}"
                        "--name=${DESCRIPTION}" "--include=${include}" ${PROGRAM}
                OUTPUT_VARIABLE page RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "help2man ${NAME} failed (${result})")
endif()
# help2man writes each '-' of the help as '\-'.
string(REPLACE "-" "\\-" escaped "${BUILD_DIR}/DebugLevelPei.efi")
string(REPLACE "-" "\\-" installed "${INSTALLED_IMAGE}")
string(REPLACE "${escaped}" "${installed}" page "${page}")
string(REPLACE "${BUILD_DIR}/DebugLevelPei.efi" "${INSTALLED_IMAGE}" page "${page}")
file(WRITE "${OUTPUT}.in" "${page}")
execute_process(COMMAND ${GZIP} -9nf "${OUTPUT}.in" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip ${NAME}.1 failed (${result})")
endif()
file(RENAME "${OUTPUT}.in.gz" "${OUTPUT}")
