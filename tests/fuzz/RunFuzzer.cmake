# cmake -DBINARY=... -DSEEDS=... -DWORK=... -DCRASHES=... -DRUNS=... -P RunFuzzer.cmake
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "the libFuzzer binary is missing: ${BINARY} (scripts/test.sh builds it)")
endif()
file(MAKE_DIRECTORY "${WORK}" "${CRASHES}")
# An input counts as a hang after 60 s: on two busy cores the sanitizer build
# takes several times as long per input as alone, and a slow input that ends
# is no hang, nor a unit to report as slow (those were written among the
# crashes).
execute_process(
  COMMAND "${BINARY}" -runs=${RUNS} -seed=1 -timeout=60 -report_slow_units=60 -rss_limit_mb=2048 -max_len=8192
          -print_final_stats=1 "-artifact_prefix=${CRASHES}/" "${WORK}" "${SEEDS}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a failure or could not run (exit ${result}); a crashing input is in ${CRASHES}")
endif()
