# Manual pages for the installed tools, generated at build time from each
# tool's --help (help2man) and a file of the sections --help does not hold
# (examples, files, see also): NAME.1.gz, installed to man1.
#
# add_man_page(TARGET NAME DESCRIPTION text INCLUDE file [SUBCOMMANDS names...])
# SUBCOMMANDS: each one's usage and positionals (`NAME SUB --help`) go in a
# section of their own.
find_program(HELP2MAN help2man REQUIRED)
find_program(GZIP gzip REQUIRED)

function(add_man_page target)
  cmake_parse_arguments(MAN "" "NAME;DESCRIPTION;INCLUDE" "SUBCOMMANDS" ${ARGN})
  set(page ${PROJECT_BINARY_DIR}/man/${MAN_NAME}.1.gz)
  string(REPLACE ";" "|" subcommands "${MAN_SUBCOMMANDS}")
  add_custom_command(
    OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${HELP2MAN} -DGZIP=${GZIP} -DPROGRAM=$<TARGET_FILE:${target}>
            -DNAME=${MAN_NAME} "-DDESCRIPTION=${MAN_DESCRIPTION}" -DINCLUDE=${MAN_INCLUDE}
            "-DSUBCOMMANDS=${subcommands}" -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${PROJECT_BINARY_DIR}
            -DINSTALLED_IMAGE=/usr/${DEBUGLEVELPEI_IMAGE_DIR}/DebugLevelPei.efi
            -DRELEASE_EPOCH=${DEBUGLEVELPEI_RELEASE_EPOCH} -DOUTPUT=${page}
            -P ${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake
    DEPENDS ${target} ${MAN_INCLUDE} ${PROJECT_SOURCE_DIR}/cmake/GenerateManPage.cmake
    COMMENT "Manual page ${MAN_NAME}.1"
    VERBATIM)
  add_custom_target(${MAN_NAME}-man ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()
