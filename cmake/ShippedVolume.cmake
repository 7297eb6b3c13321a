# The module as integrators take it, beside DebugLevelPei.efi:
#   DebugLevelPei.ffs  the FFS file (EFI_FV_FILETYPE_PEIM named by
#                      ModuleFileGuid): dependency TRUE, the image, its
#                      user-interface name and version
#   DebugLevelPei.fv   a firmware volume holding it, its image rebased to
#                      run in place at DEBUGLEVELPEI_FV_ADDRESS
# Both are written by the project's own fvtool.
set(DEBUGLEVELPEI_FV_ADDRESS 0xfff00000 CACHE STRING
    "Flash address of DebugLevelPei.fv's first byte, where its image is rebased to run in place")
option(DEBUGLEVELPEI_FFS_TE "Hold the image in DebugLevelPei.ffs in its TE form instead of PE32" OFF)

set(DEBUG_LEVEL_PEI_FFS ${PROJECT_BINARY_DIR}/DebugLevelPei.ffs)
set(DEBUG_LEVEL_PEI_FV ${PROJECT_BINARY_DIR}/DebugLevelPei.fv)
set(ffs_format)
if(DEBUGLEVELPEI_FFS_TE)
  set(ffs_format --te)
endif()
add_custom_command(
  OUTPUT ${DEBUG_LEVEL_PEI_FFS}
  COMMAND fvtool ffs ${DEBUG_LEVEL_PEI_IMAGE} -o ${DEBUG_LEVEL_PEI_FFS} --guid ModuleFileGuid
          --type PEIM --depex "TRUE END" --name DebugLevelPei --version ${PROJECT_VERSION} ${ffs_format}
  DEPENDS fvtool DebugLevelPei ${DEBUG_LEVEL_PEI_IMAGE}
  COMMENT "FFS file DebugLevelPei.ffs"
  VERBATIM)
add_custom_command(
  OUTPUT ${DEBUG_LEVEL_PEI_FV}
  COMMAND fvtool build -o ${DEBUG_LEVEL_PEI_FV} --address ${DEBUGLEVELPEI_FV_ADDRESS} ${DEBUG_LEVEL_PEI_FFS}
  DEPENDS fvtool ${DEBUG_LEVEL_PEI_FFS}
  COMMENT "Firmware volume DebugLevelPei.fv at ${DEBUGLEVELPEI_FV_ADDRESS}"
  VERBATIM)
add_custom_target(DebugLevelPeiVolume ALL DEPENDS ${DEBUG_LEVEL_PEI_FFS} ${DEBUG_LEVEL_PEI_FV})
set_target_properties(DebugLevelPeiVolume PROPERTIES BUILT_FILES "${DEBUG_LEVEL_PEI_FFS};${DEBUG_LEVEL_PEI_FV}")
