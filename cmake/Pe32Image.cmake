# Builds a freestanding PE32 image for IA-32 with clang and lld-link.
#
# add_pe32_image(NAME ENTRY symbol SOURCES files... [RUNTIME_SOURCES files...]
#                [EXPORTS symbols...] [INCLUDES dirs...])
# produces ${PROJECT_BINARY_DIR}/NAME.efi: no runtime library, no default
# libraries, base relocations kept, no import table, read-only data only.
#
# Every byte of it is read from flash, so it is built small: optimised for
# size across all its files at link time (what no exported routine can reach
# falls away, with the assertion sites only it would raise), except the
# RUNTIME_SOURCES, the routines the compiler itself may call (memset,
# memcpy): link-time optimisation keeps those whether or not a call is left,
# as plain objects the link drops them unless one is; no jump tables
# (each entry would cost 4 bytes and a relocation), read-only data merged
# into the code section, sections aligned to 4 bytes in memory and in the
# file alike (so that each lies where it runs), and a fixed time stamp
# instead of the debug directory that /Brepro would add. The empty .data
# section is merged into the code section too: lld sizes the headers before
# it drops an empty output section, which would leave 40 bytes of slack. The
# image check could then no longer see a writable global, so each object is
# refused as it is compiled if it holds one (CheckReadOnlyObject.cmake).
#
# Beside it, NAME.debug: the same objects linked again with DWARF, at an
# image base chosen so that every section lies at the very virtual address
# it has in NAME.efi (the DWARF sections make the headers longer). The
# objects carry debug information, which the image's link drops; clang
# leaves the address-significance table out once -g is given, so it is
# asked for, and the image comes out byte for byte as without -g. The
# debug file also holds the call-frame information of every routine (its
# .debug_frame), which the debugfile tool computes from the image's code
# (clang writes none for this target), and its symbols have their source
# names (see Tools/debugfile/).

find_program(PE32_CLANG NAMES clang++ clang++-14 REQUIRED)
find_program(PE32_LLD_LINK NAMES lld-link lld-link-14 REQUIRED)
find_program(PE32_LLVM_DIS NAMES llvm-dis llvm-dis-14 REQUIRED)
find_program(PE32_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)

set(PE32_COMPILE_FLAGS
    --target=i686-pc-windows-msvc -march=i686 -mno-sse -mno-mmx
    -std=c++20 -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-builtin
    -ffunction-sections -fdata-sections -Os -fno-jump-tables
    -g -gdwarf -faddrsig
    ${DEBUGLEVELPEI_WARNINGS})

function(add_pe32_image name)
  cmake_parse_arguments(PE "" "ENTRY" "SOURCES;RUNTIME_SOURCES;EXPORTS;INCLUDES" ${ARGN})
  set(includes)
  # The image's own include roots first, then the repository's, from which
  # its other headers are named ("FirmwareKit/IdtrSeam.h").
  foreach(dir IN LISTS PE_INCLUDES PROJECT_SOURCE_DIR)
    list(APPEND includes -I${dir})
  endforeach()

  set(objects)
  foreach(source IN LISTS PE_SOURCES PE_RUNTIME_SOURCES)
    set(lto -flto)
    if(source IN_LIST PE_RUNTIME_SOURCES)
      set(lto)
    endif()
    get_filename_component(source "${source}" ABSOLUTE)
    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
    set(object "${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/${relative}.obj")
    get_filename_component(object_dir "${object}" DIRECTORY)
    file(MAKE_DIRECTORY "${object_dir}")
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${PE32_CLANG} ${PE32_COMPILE_FLAGS} ${lto} ${includes} -MD -MF "${object}.d" -c "${source}" -o "${object}"
      COMMAND ${CMAKE_COMMAND} "-DOBJECT=${object}" "-DLLVM_DIS=${PE32_LLVM_DIS}" "-DLLVM_READOBJ=${PE32_LLVM_READOBJ}"
              -P ${PROJECT_SOURCE_DIR}/cmake/CheckReadOnlyObject.cmake
      DEPENDS "${source}" ${PROJECT_SOURCE_DIR}/cmake/CheckReadOnlyObject.cmake
      DEPFILE "${object}.d"
      COMMENT "PE32 compile ${relative}"
      VERBATIM)
    list(APPEND objects "${object}")
  endforeach()

  set(exports)
  foreach(symbol IN LISTS PE_EXPORTS)
    list(APPEND exports /EXPORT:${symbol})
  endforeach()

  set(image "${PROJECT_BINARY_DIR}/${name}.efi")
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/debug")
  set(debug_file "${PROJECT_BINARY_DIR}/${name}.debug")
  set(options /NOLOGO /NODEFAULTLIB /DLL /MACHINE:X86 /SUBSYSTEM:EFI_BOOT_SERVICE_DRIVER
              /ENTRY:${PE_ENTRY} ${exports} /ALIGN:4 /FILEALIGN:4 /MERGE:.rdata=.text /MERGE:.data=.text /SAFESEH:NO /OPT:REF /OPT:ICF
              /TIMESTAMP:0)
  set(link ${PE32_LLD_LINK} ${options} /DEBUG:NONE /IMPLIB:${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/${name}.lib
           /OUT:${image} ${objects})
  # The file name is the image's, so that the export directory (which names
  # the file) is the same; the script moves the result to debug_file.
  set(debug_link ${PE32_LLD_LINK} ${options} /DEBUG:DWARF
                 /IMPLIB:${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/debug/${name}.lib
                 /OUT:${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/debug/${name}.efi ${objects})
  string(REPLACE ";" "|" link_list "${link}")  # one argument for the script
  string(REPLACE ";" "|" debug_link_list "${debug_link}")
  # The image and its debug file are two steps: the image alone runs no
  # program of the build, the debug file runs the debugfile tool, which a
  # fuzzing build compiles with its sanitizer like the rest (under OSS-Fuzz's
  # MemorySanitizer it could not run, Capstone being uninstrumented), so
  # that the fuzz targets wait for the image alone.
  add_custom_command(
    OUTPUT "${image}"
    COMMAND ${CMAKE_COMMAND} "-DLINK_COMMAND=${link_list}" -P ${PROJECT_SOURCE_DIR}/cmake/LinkPe32.cmake
    DEPENDS ${objects} ${PROJECT_SOURCE_DIR}/cmake/LinkPe32.cmake
    COMMENT "PE32 link ${name}.efi"
    VERBATIM)
  add_custom_command(
    OUTPUT "${debug_file}"
    COMMAND ${CMAKE_COMMAND} "-DIMAGE=${image}" "-DDEBUG_LINK_COMMAND=${debug_link_list}"
            "-DDEBUG_FILE=${debug_file}" "-DDEBUG_FILE_TOOL=$<TARGET_FILE:debugfile>"
            "-DCALL_FRAMES_OBJECT=${CMAKE_CURRENT_BINARY_DIR}/${name}.pe32/debug/frames.obj"
            -P ${PROJECT_SOURCE_DIR}/cmake/LinkPe32.cmake
    DEPENDS "${image}" ${objects} ${PROJECT_SOURCE_DIR}/cmake/LinkPe32.cmake debugfile
    COMMENT "PE32 link ${name}.debug"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${image}" "${debug_file}")
  set_target_properties(${name} PROPERTIES PE32_IMAGE "${image}" PE32_DEBUG_FILE "${debug_file}"
                                           BUILT_FILES "${image};${debug_file}")
endfunction()

# Gives target the path of the image that image_target builds, as the string
# macro define, and builds the image and its debug file before target links
# (IMAGE_ONLY: the image alone, for a fuzz target).
function(target_pe32_image target image_target define)
  cmake_parse_arguments(PE "IMAGE_ONLY" "" "" ${ARGN})
  get_target_property(image ${image_target} PE32_IMAGE)
  target_compile_definitions(${target} PRIVATE ${define}="${image}")
  if(PE_IMAGE_ONLY)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${image})
  else()
    target_runtime_depends(${target} ${image_target})
  endif()
endfunction()
