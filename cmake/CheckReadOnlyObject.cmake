# Refuses an object of the image that holds writable data, before the link
# sees it: the link merges .data into .text (so that no empty .data section
# leaves its slack in the headers), where the image check could no longer
# tell a writable global from code.
#
#   cmake -DOBJECT=file -DLLVM_DIS=tool -DLLVM_READOBJ=tool -P CheckReadOnlyObject.cmake
#
# A link-time-optimised object is LLVM bitcode: each global variable it
# defines or declares is read from its textual form, where a variable the
# program may write is a "global" and a read-only one a "constant" (names
# starting "llvm." are the compiler's own bookkeeping, never in the image).
# A native COFF object is read section by section: any section of one byte
# or more that is writable. On refusal the object is removed, so that the
# next build compiles it again rather than taking it as up to date.

set(names)  # what the object holds that is writable
file(READ "${OBJECT}" magic LIMIT 4 HEX)
if(magic STREQUAL "4243c0de")  # 'B' 'C' 0xC0DE: LLVM bitcode
  execute_process(COMMAND "${LLVM_DIS}" -o - "${OBJECT}" RESULT_VARIABLE result OUTPUT_VARIABLE ir ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJECT}: llvm-dis failed: ${error}")
  endif()
  string(REGEX REPLACE "[];[]" "," ir "${ir}")  # list syntax: ';' splits, brackets quote
  # Global variables are the lines "@name = [keywords ]global|constant type ...".
  string(REGEX MATCHALL "\n@(\"[^\"\n]*\"|[-a-zA-Z0-9$._]+) = ([a-z_]+ )*global [^\n]*" writable "\n${ir}")
  foreach(line IN LISTS writable)
    string(REGEX REPLACE "^\n@(\"[^\"\n]*\"|[-a-zA-Z0-9$._]+) = .*" "\\1" name "${line}")
    if(NOT name MATCHES "^llvm\\.")
      list(APPEND names "${name}")
    endif()
  endforeach()
else()
  execute_process(COMMAND "${LLVM_READOBJ}" --sections "${OBJECT}" RESULT_VARIABLE result OUTPUT_VARIABLE sections
                  ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${OBJECT}: llvm-readobj failed: ${error}")
  endif()
  # One "Section {" block per section: its Name, RawDataSize and, among its
  # Characteristics, IMAGE_SCN_MEM_WRITE when it is writable.
  string(REGEX REPLACE "[];[]" "," sections "${sections}")
  string(REPLACE "Section {" ";" blocks "${sections}")
  foreach(block IN LISTS blocks)
    if(block MATCHES "IMAGE_SCN_MEM_WRITE" AND block MATCHES "RawDataSize: ([0-9]+)" AND NOT CMAKE_MATCH_1 EQUAL 0)
      string(REGEX MATCH "Name: ([^ \n]+)" name "${block}")
      list(APPEND names "section ${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
if(names)
  list(JOIN names ", " names)
  file(REMOVE "${OBJECT}")
  message(FATAL_ERROR "${OBJECT}: writable data, which the image cannot hold: ${names}")
endif()
