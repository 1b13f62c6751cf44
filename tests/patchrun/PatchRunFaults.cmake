# Run by ctest: PATCH_RUN (the tool), DATA (the fixture folder), WORK (scratch),
# NAME (one fixture of DATA; without it, every one).
# Each patch holds values that once crashed the program, overflowed a count
# or froze a frame (a closing enumeration box, physics inputs the engine
# aborts on, counts at the integer limits, requests for more memory than a
# spread may take). Each runs 3 frames and saves without a sanitizer report
# or a failure; where a NAME.expect file lies beside NAME.znp, each of its
# lines is a pattern the log must show (the warning that says what was
# refused or mended). One spread may take 1 GB here, so that huge counts
# are refused the same way on every machine.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/out)
if(DEFINED NAME)
  set(patches ${NAME})
else()
  file(GLOB patches RELATIVE ${DATA} ${DATA}/*.znp)
endif()
set(failed "")
foreach(name ${patches})
  execute_process(COMMAND ${PATCH_RUN} --frames 3 --memory-limit 1024 --save-to ${WORK}/out ${DATA}/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer|INTERNAL ERROR|error: ")
    string(APPEND failed "\n${name} (${result}): ${errors}")
    continue()
  endif()
  string(REGEX REPLACE "\\.znp$" ".expect" expect ${DATA}/${name})
  if(EXISTS ${expect})
    file(STRINGS ${expect} patterns)
    foreach(pattern ${patterns})
      if(NOT errors MATCHES "${pattern}")
        string(APPEND failed "\n${name}: the log lacks \"${pattern}\": ${errors}")
      endif()
    endforeach()
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "fault fixtures failed:${failed}")
endif()
