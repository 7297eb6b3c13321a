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
          DESTINATION ${DEBUGLEVELPEI_IMAGE_DIR})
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
  set(CPACK_PACKAGE_CONTACT "firmware team <firmware@localhost>")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  # The shared libraries the tools link (Unicorn, the C++ runtime) become
  # the package's dependencies.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  include(CPack)
endif()
