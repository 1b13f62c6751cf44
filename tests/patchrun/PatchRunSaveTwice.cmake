# Run by ctest: PATCH_RUN (the tool), DATA (the fixture folder), NAME (the
# fixture's file name), WORK (scratch). The patch runs 3 frames and is saved;
# the saved file runs 3 frames and is saved again. Both saves hold the fixture's very bytes: an empty spread stays
# empty (slicecount 0), an enumeration box linked to two consumers of
# different enumerations keeps its entry, a PIN keeps the order of its
# attributes, the largest doubles and the smallest denormal keep their values
# (the largest once came back as 0). The patch that quits is saved before it closes and ends the
# run with success.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/first ${WORK}/second)
foreach(name ${NAME})
  file(COPY ${DATA}/${name} DESTINATION ${WORK}/in)
  execute_process(COMMAND ${PATCH_RUN} --frames 3 --save-to ${WORK}/first ${WORK}/in/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "patch-run failed on ${name} (${result}): ${errors}")
  endif()
  execute_process(COMMAND ${PATCH_RUN} --frames 3 --save-to ${WORK}/second ${WORK}/first/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "patch-run failed on the saved ${name} (${result}): ${errors}")
  endif()
  foreach(saved first second)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DATA}/${name} ${WORK}/${saved}/${name}
                    RESULT_VARIABLE different)
    if(different)
      file(READ ${WORK}/${saved}/${name} text)
      message(FATAL_ERROR "${name} changed in the ${saved} save:\n${text}")
    endif()
  endforeach()
endforeach()

# The quit is reported, and no frame runs after it.
if(NOT NAME STREQUAL "quit.znp")
  return()
endif()
execute_process(COMMAND ${PATCH_RUN} --frames 10 --timings ${WORK}/in/quit.znp
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT errors MATCHES "patch-run: the patch quit in frame 2" OR output MATCHES "frame 3:")
  message(FATAL_ERROR "a quitting patch must end the run after its quit (${result}): ${errors}${output}")
endif()
