# Run by ctest: PATCH_RUN (the tool), DATA (the fixture folder), WORK (scratch).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/in ${WORK}/out)
file(COPY ${DATA}/main.znp ${DATA}/sub.znp DESTINATION ${WORK}/in)

execute_process(COMMAND ${PATCH_RUN} --frames 10 --timings --save-to ${WORK}/out ${WORK}/in/main.znp
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "patch-run failed (${result}): ${errors}")
endif()
if(NOT output MATCHES "frame 10: total")
  message(FATAL_ERROR "no timings for ten frames: ${output}")
endif()
foreach(name main.znp sub.znp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DATA}/${name} ${WORK}/out/${name}
                  RESULT_VARIABLE different)
  if(different)
    message(FATAL_ERROR "${name} did not save back to the same file")
  endif()
endforeach()

file(WRITE ${WORK}/in/broken.znp "<PATCH><NODE")
execute_process(COMMAND ${PATCH_RUN} ${WORK}/in/broken.znp RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT errors MATCHES "cannot load [^\n]*broken.znp: xml parse error")
  message(FATAL_ERROR "a broken file must fail with its error (${result}): ${errors}")
endif()
execute_process(COMMAND ${PATCH_RUN} --frames x ${WORK}/in/main.znp RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 2)
  message(FATAL_ERROR "a wrong command line must exit with 2 (${result})")
endif()

# A patch that deletes itself from the root patch cannot be saved: the run
# says so and fails, instead of ending well with no file.
file(WRITE ${WORK}/in/gone.znp [=[<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >
   <PATCH nodename="gone.znp">
      <NODE id="0" nodename="DeleteNode (ZARN)">
         <BOUNDS type="Node" left="300" top="300" width="100" height="100"/>
         <PIN pinname="Delete" slicecount="1" values="1"/>
      </NODE>
   </PATCH>
]=])
execute_process(COMMAND ${PATCH_RUN} --frames 3 --save-to ${WORK}/out ${WORK}/in/gone.znp
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 1 OR NOT errors MATCHES "gone.znp was closed while it ran and is not saved"
   OR EXISTS ${WORK}/out/gone.znp)
  message(FATAL_ERROR "a patch closed while it ran must be reported (${result}): ${errors}")
endif()
