# Runs one fuzz target for a few seconds on its seeds, new inputs going to a
# fresh scratch corpus (never to the tracked seeds); fails with the end of
# its report when it finds anything.
#   cmake -DFUZZER=... -DSEEDS=dir -DSCRATCH=dir -DSECONDS=n [-DDICT=file] -P RunBriefly.cmake
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
# Quick inputs first: strings of a megabyte would otherwise take most of
# the few seconds.
set(options -max_total_time=${SECONDS} -timeout=30 -print_final_stats=1 -entropic_scale_per_exec_time=1)
if(DICT)
  list(APPEND options -dict=${DICT})
endif()
execute_process(COMMAND "${FUZZER}" ${options} "${SCRATCH}" "${SEEDS}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
string(REGEX MATCH "stat::number_of_executed_units: *[0-9]+" executed "${output}")
if(NOT result EQUAL 0)
  string(LENGTH "${output}" length)
  if(length GREATER 6000)
    math(EXPR from "${length} - 6000")
    string(SUBSTRING "${output}" ${from} -1 output)
  endif()
  message(FATAL_ERROR "${FUZZER} found a fault (exit ${result}):\n${output}")
endif()
message("${FUZZER}: ${executed} in ${SECONDS} s, nothing found")
