# Run by ctest: PATCH_SWEEP (the tool), DATA (the fixture folder). Two saves
# count as the same when they differ only in the PATCH element's file name and
# in an Expr's Term slices that took the default term "0+0".
foreach(case "expr-second.znp;0" "expr-other-term.znp;1" "expr-other-pin.znp;1")
  list(GET case 0 second)
  list(GET case 1 expected)
  execute_process(COMMAND ${PATCH_SWEEP} --compare ${DATA}/expr-first.znp ${DATA}/${second}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL expected)
    message(FATAL_ERROR "expr-first.znp against ${second}: ${result}, expected ${expected}")
  endif()
endforeach()
