# What `cmake --install` puts into the prefix, and the Debian package CPack
# makes of it: the tools in bin, the image where they find it (relative to
# themselves), and the decoder library with its public headers and a CMake
# package, DebugLevelPeiDecoder, whose target is DebugLevelPei::decoder.
include(CMakePackageConfigHelpers)

set(DEBUGLEVELPEI_INCLUDE_DIR ${CMAKE_INSTALL_INCLUDEDIR}/DebugLevelPei)
set(DEBUGLEVELPEI_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/DebugLevelPeiDecoder)

install(TARGETS peisim-decode RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(NOT DEBUGLEVELPEI_DECODER_ONLY)
  install(TARGETS peisim imagecheck peisim-bench fvtool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${DEBUG_LEVEL_PEI_IMAGE} ${DEBUG_LEVEL_PEI_DEBUG_FILE} ${DEBUG_LEVEL_PEI_FFS} ${DEBUG_LEVEL_PEI_FV}
                ${PROJECT_SOURCE_DIR}/Tools/bench/budgets.txt ${PEISIM_DEFAULT_PLATFORM}
          DESTINATION ${DEBUGLEVELPEI_IMAGE_DIR})

  # A manual page for every tool, and the package's copyright and changelog.
  set(DEBUGLEVELPEI_RELEASE_EPOCH 1798070400)  # the date of Packaging/changelog's latest entry
  include(${PROJECT_SOURCE_DIR}/cmake/ManPages.cmake)
  set(man ${PROJECT_SOURCE_DIR}/Packaging/man)
  add_man_page(peisim NAME peisim DESCRIPTION "boot the DebugLevelPei PEIM on an emulated IA-32 PEI platform"
               INCLUDE ${man}/peisim.h2m SUBCOMMANDS print assert decode)
  add_man_page(peisim-decode NAME peisim-decode DESCRIPTION "decode PI status-code captures"
               INCLUDE ${man}/peisim-decode.h2m)
  add_man_page(imagecheck NAME imagecheck DESCRIPTION "check a PEIM image against the rules for code run from flash"
               INCLUDE ${man}/imagecheck.h2m)
  add_man_page(fvtool NAME fvtool DESCRIPTION "write and list PI firmware volumes and FFS files"
               INCLUDE ${man}/fvtool.h2m SUBCOMMANDS ffs build list)
  add_man_page(peisim-bench NAME peisim-bench DESCRIPTION "measure the DebugLevelPei image on the emulated platform"
               INCLUDE ${man}/peisim-bench.h2m)
  file(STRINGS ${PROJECT_SOURCE_DIR}/Packaging/changelog latest LIMIT_COUNT 1)
  if(NOT latest MATCHES "^debuglevelpei \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "Packaging/changelog's latest entry is not version ${PROJECT_VERSION}: ${latest}")
  endif()
  set(changelog ${PROJECT_BINARY_DIR}/Packaging/changelog.gz)
  add_custom_command(OUTPUT ${changelog}
                     COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/Packaging/changelog > ${changelog}
                     DEPENDS ${PROJECT_SOURCE_DIR}/Packaging/changelog
                     COMMENT "Packaging changelog.gz")
  add_custom_target(changelog ALL DEPENDS ${changelog})
  foreach(package debuglevelpei debuglevelpei-dbgsym)
    set(component Unspecified)
    if(package MATCHES "dbgsym")
      set(component debug)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/Packaging/copyright ${changelog}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()

  # The tools' debug symbols, by build ID, for the -dbgsym package; the
  # package strips the tools themselves.
  find_program(OBJCOPY objcopy REQUIRED)
  find_program(READELF readelf REQUIRED)
  foreach(tool peisim peisim-decode imagecheck peisim-bench fvtool)
    install(CODE "execute_process(COMMAND \${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${tool}> -DOBJCOPY=${OBJCOPY}
                    -DREADELF=${READELF} -DPREFIX=\${CMAKE_INSTALL_PREFIX}
                    -P ${PROJECT_SOURCE_DIR}/cmake/InstallDebugSymbols.cmake COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT debug)
  endforeach()
endif()

set_target_properties(statuscode_decoder PROPERTIES EXPORT_NAME decoder)
install(TARGETS statuscode_decoder EXPORT DebugLevelPeiDecoderTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${DEBUGLEVELPEI_INCLUDE_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/Decoder/Capture.h ${PROJECT_SOURCE_DIR}/Decoder/Decode.h
              ${PROJECT_SOURCE_DIR}/Decoder/EfiStatus.h ${PROJECT_SOURCE_DIR}/Decoder/README.md
        DESTINATION ${DEBUGLEVELPEI_INCLUDE_DIR}/Decoder)
# The Support headers the public ones include.
install(FILES ${PROJECT_SOURCE_DIR}/Support/GuestMemory.h ${PROJECT_SOURCE_DIR}/Support/Guid.h
              ${PROJECT_SOURCE_DIR}/Support/StatusCodeRecord.h ${PROJECT_SOURCE_DIR}/Support/HexText.h
              ${PROJECT_SOURCE_DIR}/Support/Expected.h ${PROJECT_SOURCE_DIR}/Support/Text.h
              ${PROJECT_SOURCE_DIR}/Support/LittleEndian.h ${PROJECT_SOURCE_DIR}/Support/EfiStatus.h
        DESTINATION ${DEBUGLEVELPEI_INCLUDE_DIR}/Support)
install(EXPORT DebugLevelPeiDecoderTargets NAMESPACE DebugLevelPei:: DESTINATION ${DEBUGLEVELPEI_PACKAGE_DIR})
file(WRITE ${PROJECT_BINARY_DIR}/DebugLevelPeiDecoderConfig.cmake
     "include(\${CMAKE_CURRENT_LIST_DIR}/DebugLevelPeiDecoderTargets.cmake)\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/DebugLevelPeiDecoderConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/DebugLevelPeiDecoderConfig.cmake
              ${PROJECT_BINARY_DIR}/DebugLevelPeiDecoderConfigVersion.cmake
        DESTINATION ${DEBUGLEVELPEI_PACKAGE_DIR})

if(PROJECT_IS_TOP_LEVEL)
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGE_NAME debuglevelpei)
  set(CPACK_PACKAGE_VENDOR "DebugLevelPei firmware team")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "peisim, the status-code decoder and the DebugLevelPei PEIM image")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/Packaging/description.txt
                                                                ${PROJECT_SOURCE_DIR}/Packaging/changelog)
  file(READ ${PROJECT_SOURCE_DIR}/Packaging/description.txt description)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
  set(DEBUGLEVELPEI_MAINTAINER "DebugLevelPei maintainers <maintainers@debuglevelpei.org>"
      CACHE STRING "The Debian package's Maintainer")
  set(CPACK_PACKAGE_CONTACT "${DEBUGLEVELPEI_MAINTAINER}")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The shared libraries the tools link (Unicorn, the C++ runtime) become
  # the package's dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gdb, lcov, jq")
  # Two packages: debuglevelpei with the tools stripped, and
  # debuglevelpei-dbgsym with their debug symbols (the debug component).
  set(CPACK_STRIP_FILES ON)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL Unspecified)
  if(NOT DEBUGLEVELPEI_DECODER_ONLY)
    list(APPEND CPACK_COMPONENTS_ALL debug)
  endif()
  set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME debuglevelpei)
  set(CPACK_DEBIAN_UNSPECIFIED_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME debuglevelpei-dbgsym)
  set(CPACK_DEBIAN_DEBUG_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "debuglevelpei (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SUGGESTS "")
  set(CPACK_COMPONENT_DEBUG_DESCRIPTION
      "debug symbols for debuglevelpei\nThe debug symbols of peisim, peisim-decode, imagecheck, peisim-bench and\nfvtool, by build ID: GDB finds them under /usr/lib/debug/.build-id.")
  include(CPack)
endif()
