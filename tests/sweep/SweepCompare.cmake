# Run by ctest: PATCH_SWEEP (the tool), DATA (the fixture folder). Two saves
# count as the same when they differ only in the PATCH element's file name and
# in an Expr's Term slices that took the default term "0+0", in the values of
# an input its node writes itself (an Oscillator's Damping), and in the
# window bounds of a patch whose SetPatchMode node places its window.
# CLASSES (optional): the classes file of `patch-sweep --learn`, so that a
# comparison of saves that differ does not start the program's units (seconds
# each). PART and PARTS (optional): only the cases whose place in the table is
# PART modulo PARTS.
if(NOT DEFINED PARTS)
  set(PART 0)
  set(PARTS 1)
endif()
set(classes)
if(DEFINED CLASSES)
  set(classes --classes ${CLASSES})
endif()
set(index 0)
foreach(case "expr-first.znp;expr-second.znp;0" "expr-first.znp;expr-other-term.znp;1"
             "expr-first.znp;expr-other-pin.znp;1" "window-first.znp;window-second.znp;0"
             "window-unplaced-first.znp;window-unplaced-second.znp;1"
             "oscillator-first.znp;oscillator-second.znp;0" "oscillator-first.znp;oscillator-other-pin.znp;1"
             "oscillator-first.znp;oscillator-other-count.znp;1")
  math(EXPR place "${index} % ${PARTS}")
  math(EXPR index "${index} + 1")
  if(NOT place EQUAL PART)
    continue()
  endif()
  list(GET case 0 first)
  list(GET case 1 second)
  list(GET case 2 expected)
  execute_process(COMMAND ${PATCH_SWEEP} ${classes} --compare ${DATA}/${first} ${DATA}/${second}
                  RESULT_VARIABLE result)
  if(NOT result EQUAL expected)
    message(FATAL_ERROR "${first} against ${second}: ${result}, expected ${expected}")
  endif()
endforeach()
