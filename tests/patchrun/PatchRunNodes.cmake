# Run by ctest: PATCH_RUN (the tool), DATA (the fixture folder), WORK (scratch).
# Each patch of linked nodes (a physics world with a body falling on a plane;
# random points through Delaunay, GetSlice, ConvexHull and Expr; a slerp
# driven by an LFO) runs for 300 frames of 0.02 s without a warning and
# saves back to the same bytes.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/out)
file(GLOB patches RELATIVE ${DATA} ${DATA}/*.znp)
foreach(name ${patches})
  file(COPY ${DATA}/${name} DESTINATION ${WORK}/in)
  execute_process(COMMAND ${PATCH_RUN} --frames 300 --frame-time 0.02 --save-to ${WORK}/out ${WORK}/in/${name}
                  RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "patch-run failed on ${name} (${result}): ${errors}")
  endif()
  if(errors MATCHES "warning|error")
    message(FATAL_ERROR "patch-run complained about ${name}: ${errors}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DATA}/${name} ${WORK}/out/${name}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${name} did not save back to the same file")
  endif()
endforeach()
