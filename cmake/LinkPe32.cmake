# With LINK_COMMAND, links the image: runs lld-link (the command line in LINK_COMMAND,
# arguments split by '|') and passes its output on, less the warning that /ALIGN
# without /DRIVER draws: a section alignment equal to the file alignment is what an
# image that runs in place from flash needs, since it is executed where it lies in
# the file.
#
# With DEBUG_LINK_COMMAND and DEBUG_FILE it links the debug file of IMAGE: once
# to learn its routines, from which DEBUG_FILE_TOOL (Tools/debugfile)
# writes CALL_FRAMES_OBJECT, their call-frame information at the image's
# addresses; then with that object at the default base to learn how far its
# longer headers move the first section, and again at the image's base less
# that distance, so that every section lies at the virtual address it has
# in IMAGE. The tool then gives the result its source names, and it goes to
# DEBUG_FILE.

function(run_link command_list)
  string(REPLACE "|" ";" command "${command_list}")
  execute_process(COMMAND ${command} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  string(REGEX REPLACE "[^\n]*warning: /align specified without /driver; image may not run\n?" "" output "${output}")
  if(output)
    message("${output}")
  endif()
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "lld-link failed (${result})")
  endif()
endfunction()

function(run_tool)
  execute_process(COMMAND ${DEBUG_FILE_TOOL} ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "debugfile ${ARGV0} failed (${result})")
  endif()
endfunction()

# The little-endian value of size bytes at offset in file.
function(read_le file offset size out)
  file(READ "${file}" hex OFFSET ${offset} LIMIT ${size} HEX)
  set(value 0)
  math(EXPR last "${size} - 1")
  foreach(index RANGE ${last} 0 -1)
    math(EXPR at "2 * ${index}")
    string(SUBSTRING "${hex}" ${at} 2 byte)
    math(EXPR value "(${value} << 8) | 0x${byte}")
  endforeach()
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# ImageBase and the first section's RVA of a PE32 file.
function(read_layout file base_out rva_out)
  read_le("${file}" 60 4 pe)  # e_lfanew
  math(EXPR optional "${pe} + 24")
  math(EXPR base_at "${optional} + 28")
  read_le("${file}" ${base_at} 4 base)
  math(EXPR optional_size_at "${pe} + 20")
  read_le("${file}" ${optional_size_at} 2 optional_size)
  math(EXPR first_rva_at "${optional} + ${optional_size} + 12")  # VirtualAddress of the first section header
  read_le("${file}" ${first_rva_at} 4 rva)
  set(${base_out} ${base} PARENT_SCOPE)
  set(${rva_out} ${rva} PARENT_SCOPE)
endfunction()

if(LINK_COMMAND)
  run_link("${LINK_COMMAND}")
endif()
if(DEBUG_LINK_COMMAND)
  string(REGEX REPLACE ".*\\|/OUT:([^|]*)\\|.*" "\\1" linked "${DEBUG_LINK_COMMAND}")
  run_link("${DEBUG_LINK_COMMAND}")
  run_tool(frames ${IMAGE} ${linked} ${CALL_FRAMES_OBJECT})
  run_link("${DEBUG_LINK_COMMAND}" ${CALL_FRAMES_OBJECT})
  read_layout("${IMAGE}" image_base image_rva)
  read_layout("${linked}" debug_base debug_rva)
  math(EXPR base "${image_base} - (${debug_rva} - ${image_rva})" OUTPUT_FORMAT HEXADECIMAL)
  run_link("${DEBUG_LINK_COMMAND}" ${CALL_FRAMES_OBJECT} /BASE:${base})
  run_tool(names ${linked})
  file(RENAME "${linked}" "${DEBUG_FILE}")
endif()
