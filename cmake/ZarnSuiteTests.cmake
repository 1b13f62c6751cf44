# Run at test time (ctest includes the file a test binary's directory names):
# lists the binary's GoogleTest cases and adds one test per test suite, which
# runs all of that suite's cases in one process. A sanitizer build's test binary
# takes up to a second to load its libraries, so one process per case spent
# more time starting than testing on a small machine.
#
# Expects ZARN_EXE, ZARN_REAPER (the test reaper every test runs under), ZARN_RUNNER (may be empty), ZARN_WORKDIR, ZARN_LABEL,
# ZARN_ENV, ZARN_SPLIT_SUITES, ZARN_SHARD_SUITES and ZARN_OUT, and writes ZARN_OUT (ZARN_OUT.failed when the
# binary cannot list its cases).
execute_process(
  COMMAND ${ZARN_RUNNER} "${ZARN_EXE}" --gtest_list_tests --gtest_also_run_disabled_tests
  WORKING_DIRECTORY "${ZARN_WORKDIR}"
  TIMEOUT 300
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
file(REMOVE "${ZARN_OUT}" "${ZARN_OUT}.failed")
if(NOT result EQUAL 0)
  # A listing that fails (or is cut short on a loaded machine) becomes one
  # failing test that says why, so the run goes on with the other binaries;
  # the next run lists again.
  get_filename_component(exe_name "${ZARN_EXE}" NAME)
  string(REPLACE "]==]" "] ==]" errors "${errors}")
  file(WRITE "${ZARN_OUT}.failed"
    "add_test([=[${exe_name}_LISTING]=] ${CMAKE_COMMAND} -E echo [==[listing the cases failed (${result}): ${errors}]==])\n"
    "set_tests_properties([=[${exe_name}_LISTING]=] PROPERTIES FAIL_REGULAR_EXPRESSION [==[listing the cases failed]==])\n")
  return()
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
# Each suite's cost is its number of cases, so that without timings from an
# earlier run the big suites start first and the run ends with small ones.
set(script "")
set(suite "")
set(cases 0)
# The suites whose cases each start programs (ZARN_SPLIT_SUITES, a regular
# expression) run as one test per case: as one test, such a suite took
# minutes on a loaded machine, longer than any test may, and kept one core
# while the others had finished.
macro(zarn_add_case name)
  if(NOT "${ZARN_SPLIT_SUITES}" STREQUAL "" AND suite MATCHES "${ZARN_SPLIT_SUITES}")
    string(APPEND script
      "add_test([=[${suite}.${name}]=] [==[${ZARN_REAPER}]==] ${ZARN_RUNNER} [==[${ZARN_EXE}]==] [==[--gtest_filter=${suite}.${name}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([=[${suite}.${name}]=] PROPERTIES WORKING_DIRECTORY [==[${ZARN_WORKDIR}]==] LABELS [==[${ZARN_LABEL}]==] ENVIRONMENT [==[${ZARN_ENV}]==] COST 10)\n")
  endif()
endmacro()
# The suites of ZARN_SHARD_SUITES ("Suite=N" entries) whose cases are many
# and each short but together took over a minute on a loaded machine run as N
# tests, GoogleTest's shards of the suite (test "Suite.K/N" runs shard K).
macro(zarn_flush_suite)
  set(shards 0)
  foreach(entry IN LISTS ZARN_SHARD_SUITES)
    string(FIND "${entry}" "=" at REVERSE)
    if(at GREATER 0)
      string(SUBSTRING "${entry}" 0 ${at} entry_suite)
      math(EXPR at "${at} + 1")
      string(SUBSTRING "${entry}" ${at} -1 entry_shards)
      if(entry_suite STREQUAL suite)
        set(shards ${entry_shards})
      endif()
    endif()
  endforeach()
  if(NOT "${ZARN_SPLIT_SUITES}" STREQUAL "" AND suite MATCHES "${ZARN_SPLIT_SUITES}")
  elseif(shards GREATER 1 AND cases GREATER 1)
    math(EXPR last "${shards} - 1")
    foreach(shard RANGE ${last})
      string(APPEND script
        "add_test([=[${suite}.${shard}/${shards}]=] [==[${ZARN_REAPER}]==] ${ZARN_RUNNER} [==[${ZARN_EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
        "set_tests_properties([=[${suite}.${shard}/${shards}]=] PROPERTIES WORKING_DIRECTORY [==[${ZARN_WORKDIR}]==] LABELS [==[${ZARN_LABEL}]==] ENVIRONMENT [==[${ZARN_ENV};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}]==] COST ${cases})\n")
    endforeach()
  elseif(NOT suite STREQUAL "")
    string(APPEND script
      "add_test([=[${suite}]=] [==[${ZARN_REAPER}]==] ${ZARN_RUNNER} [==[${ZARN_EXE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [==[${ZARN_WORKDIR}]==] LABELS [==[${ZARN_LABEL}]==] ENVIRONMENT [==[${ZARN_ENV}]==] COST ${cases})\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  # A suite line starts in the first column and ends with a dot (a comment
  # with the type parameter may follow); case lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    # (The flush matches a regular expression of its own, which clears CMAKE_MATCH_1.)
    set(next_suite "${CMAKE_MATCH_1}")
    zarn_flush_suite()
    set(suite "${next_suite}")
    set(cases 0)
  elseif(line MATCHES "^  ([^ #]+)")
    set(case_name "${CMAKE_MATCH_1}")
    math(EXPR cases "${cases} + 1")
    zarn_add_case("${case_name}")
  endif()
endforeach()
zarn_flush_suite()
file(WRITE "${ZARN_OUT}" "${script}")
