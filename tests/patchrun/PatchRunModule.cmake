# Run by ctest: PATCH_RUN (the tool), DATA (the fixture folder), WORK (scratch).
# A patch uses a subpatch whose named IO boxes are its pins: every link to and
# from those pins is found (no warning), the frames run, and both files save
# back to the same bytes.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/out)
file(COPY ${DATA}/main.znp ${DATA}/sub.znp DESTINATION ${WORK}/in)
execute_process(COMMAND ${PATCH_RUN} --frames 5 --save-to ${WORK}/out ${WORK}/in/main.znp
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "patch-run failed (${result}): ${errors}")
endif()
if(errors MATCHES "warning|error")
  message(FATAL_ERROR "patch-run complained: ${errors}")
endif()
foreach(name main.znp sub.znp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DATA}/${name} ${WORK}/out/${name}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${name} did not save back to the same file")
  endif()
endforeach()
