# A patch that replaces a node every frame (CreateNode replacing an LFO), at the
# program's own pace: every replacement is an edit that goes into the undo
# history, which had no bound (the program grew by some kilobytes a frame, without
# end). The run reaches its frames, its peak memory after four times the frames
# stays where it was, and it stays near that of a control of the same size whose
# CreateNode does nothing.
#   cmake -DPATCH_RUN=... -DWORK=... -P PatchRunReplacedEveryFrame.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(write_patch name create)
  file(WRITE ${WORK}/${name}.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH>
      <NODE id=\"5\" nodename=\"LFO (Animation)\">
         <BOUNDS type=\"Node\" left=\"1500\" top=\"1500\" width=\"100\" height=\"100\"/>
      </NODE>
      <NODE id=\"1\" nodename=\"CreateNode (ZARN)\">
         <BOUNDS type=\"Node\" left=\"3000\" top=\"1500\" width=\"100\" height=\"100\"/>
         <PIN pinname=\"Node Name\" slicecount=\"1\" values=\"|LFO (Animation)|\"/>
         <PIN pinname=\"Node ID\" slicecount=\"1\" values=\"1\"/>
         <PIN pinname=\"Create Node\" slicecount=\"1\" values=\"${create}\"/>
         <PIN pinname=\"Parent Patch\" slicecount=\"1\" values=\"|self|\"/>
      </NODE>
   </PATCH>
")
endfunction()

# The peak memory (KB) of a run of Frames frames of the patch Name.
function(run name frames)
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frame-time 0.0001 --frames ${frames} --peak-memory
                          ${WORK}/${name}.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 900)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer|INTERNAL ERROR|not found")
    message(FATAL_ERROR "${name}, ${frames} frames: patch-run ended with ${result}: ${errors}")
  endif()
  if(NOT output MATCHES "peak memory ([0-9]+) KB")
    message(FATAL_ERROR "${name}: no peak memory: ${output}")
  endif()
  set(peak ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()

# (Renumbered at load, the LFO is node 1.)
write_patch(replaced 1)
write_patch(control 0)
run(replaced 4000)
set(early ${peak})
run(replaced 16000)
set(late ${peak})
run(control 16000)
set(control ${peak})
message(STATUS "replaced every frame: ${early} KB after 4000 frames, ${late} KB after 16000; control ${control} KB")
# 12,000 more replacements of some kilobytes each grew it by 60 MB and more.
math(EXPR most "${early} + 16384")
if(late GREATER most)
  message(FATAL_ERROR "the memory grew with the replacements: ${early} KB after 4000 frames, ${late} KB after 16000")
endif()
math(EXPR most "${control} + 65536")
if(late GREATER most)
  message(FATAL_ERROR "${late} KB against the control's ${control} KB")
endif()
