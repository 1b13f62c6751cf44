# cmake -DBINARY=... -DSEEDS=... -DWORK=... -DSECONDS=... -P RunFuzzer.cmake
if(NOT EXISTS "${BINARY}")
  message("fuzzer not built: ${BINARY}")
  return()
endif()
file(MAKE_DIRECTORY "${WORK}")
execute_process(
  COMMAND "${BINARY}" -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=8192
          -print_final_stats=1 "-artifact_prefix=${WORK}/" "${WORK}" "${SEEDS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "fuzzer found a failure (exit ${result}); the input is in the working folder")
endif()
