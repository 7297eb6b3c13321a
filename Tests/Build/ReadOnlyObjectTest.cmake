cmake_policy(SET CMP0007 NEW)  # the expected fields may be empty
# Each case is compiled as the image's sources are, with and without
# link-time optimisation (bitcode and COFF objects are read differently),
# and the object check must refuse exactly the writable ones, naming what
# it found.
string(REPLACE "|" ";" flags "${FLAGS}")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")

# name | source | what the refusal names in the bitcode | in the COFF object ("" = accepted)
set(cases
    "zeroed|int Counter@@|Counter|section .bss"
    "initialised|extern \"C\" int Limit = 3@@|Limit|section .data"
    "internal|static int Count@@ int Next() { return ++Count@@ }|Count|section .bss"
    "text with a semicolon|char Text[] = \"a@@b\"@@|Text|section .data"
    "read-only|extern \"C\" const int Limit = 3@@ extern \"C\" const char *const Text = \"a@@b\"@@ int Read() { return Limit + Text[0]@@ }||"
    "constexpr table|struct Row { int a@@ const char *b@@ }@@ extern constexpr Row Rows[] = {{1, \"x\"}, {2, \"y\"}}@@||")

set(failures 0)
set(index 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 source)
  string(REPLACE "@@" ";" source "${source}")  # '@@' stands for ';', which would split the list
  math(EXPR index "${index} + 1")
  file(WRITE "${SCRATCH}/case${index}.cpp" "${source}\n")
  foreach(mode IN ITEMS lto native)
    if(mode STREQUAL "lto")
      set(lto -flto)
      list(GET fields 2 expected)
    else()
      set(lto)
      list(GET fields 3 expected)
    endif()
    set(object "${SCRATCH}/case${index}.${mode}.obj")
    execute_process(COMMAND "${CLANG}" ${flags} ${lto} -c "${SCRATCH}/case${index}.cpp" -o "${object}"
                    RESULT_VARIABLE compiled ERROR_VARIABLE compile_error)
    if(NOT compiled EQUAL 0)
      message(SEND_ERROR "${name} (${mode}): does not compile: ${compile_error}")
      math(EXPR failures "${failures} + 1")
      continue()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" "-DOBJECT=${object}" "-DLLVM_DIS=${LLVM_DIS}"
                            "-DLLVM_READOBJ=${LLVM_READOBJ}" -P "${CHECK}"
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}")  # undo the message's wrapping
    if(expected STREQUAL "")
      if(NOT result EQUAL 0)
        message(SEND_ERROR "${name} (${mode}): refused, though read-only: ${output}")
        math(EXPR failures "${failures} + 1")
      endif()
    elseif(result EQUAL 0)
      message(SEND_ERROR "${name} (${mode}): accepted, though it holds ${expected}")
      math(EXPR failures "${failures} + 1")
    elseif(NOT output MATCHES "writable data, which the image cannot hold: [^\n]*${expected}" OR EXISTS "${object}")
      message(SEND_ERROR "${name} (${mode}): refused without naming ${expected}, or the object kept: ${output}")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
