# Run by ctest: PATCH_RUN (the tool), WORK (scratch).
#
# Two programs recording side by side, each in its own folder with its own
# HOME and cache (so that each builds its media registry as the other does),
# started together: each recording keeps every frame its patch gave it. A
# texture of the test's own making goes through AsVideo into Writer (DShow9)
# for 300 frames at 100 frames a second.
file(REMOVE_RECURSE ${WORK})
set(frames 300)
foreach(run a b)
  file(MAKE_DIRECTORY ${WORK}/${run}/home ${WORK}/${run}/cache)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/${run}/home XDG_CACHE_HOME=${WORK}/${run}/cache
                          gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=64,height=64 ! pngenc
                          ! filesink location=${WORK}/${run}/picture.png
                  RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "cannot make the picture (${made})")
  endif()
  file(WRITE ${WORK}/${run}/record.znp [=[<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >
   <PATCH nodename="record.znp">
      <NODE id="0" nodename="Renderer (EX9)">
         <BOUNDS type="Node" left="3000" top="600" width="100" height="100"/>
      </NODE>
      <NODE id="1" nodename="FileTexture (EX9.Texture)">
         <BOUNDS type="Node" left="600" top="600" width="100" height="100"/>
         <PIN pinname="Filename" slicecount="1" values="|picture.png|"/>
      </NODE>
      <NODE id="2" nodename="AsVideo (EX9.Texture)">
         <BOUNDS type="Node" left="600" top="1800" width="100" height="100"/>
      </NODE>
      <NODE id="3" nodename="Writer (DShow9)">
         <BOUNDS type="Node" left="600" top="3000" width="100" height="100"/>
         <PIN pinname="Filename" slicecount="1" values="|recording.avi|"/>
         <PIN pinname="Record" slicecount="1" values="1"/>
      </NODE>
      <LINK srcnodeid="1" srcpinname="Texture Out" dstnodeid="2" dstpinname="Texture"/>
      <LINK srcnodeid="2" srcpinname="Video" dstnodeid="3" dstpinname="Video Input"/>
   </PATCH>
]=])
endforeach()

# A little-endian 32-bit field of File at Offset, as a number.
function(avi_field File Offset Out)
  file(READ ${File} hex OFFSET ${Offset} LIMIT 4 HEX)
  string(REGEX REPLACE "^(..)(..)(..)(..)$" "0x\\4\\3\\2\\1" hex "${hex}")
  math(EXPR value "${hex}")
  set(${Out} ${value} PARENT_SCOPE)
endfunction()

# What one run alone records: every patch frame from the one the patch loads in.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/a/home XDG_CACHE_HOME=${WORK}/a/cache
                        ${PATCH_RUN} --frames ${frames} --frame-time 0.01 ${WORK}/a/record.znp
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT EXISTS ${WORK}/a/recording.avi)
  message(FATAL_ERROR "one run alone recorded nothing (${result}): ${errors}")
endif()
avi_field(${WORK}/a/recording.avi 48 alone)
if(alone LESS frames)
  message(FATAL_ERROR "one run alone recorded ${alone} frames of ${frames}")
endif()
file(REMOVE ${WORK}/a/recording.avi)

# Commands of one execute_process run at the same time.
execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/a/home XDG_CACHE_HOME=${WORK}/a/cache
                        ${PATCH_RUN} --frames ${frames} --frame-time 0.01 ${WORK}/a/record.znp
                COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/b/home XDG_CACHE_HOME=${WORK}/b/cache
                        ${PATCH_RUN} --frames ${frames} --frame-time 0.01 ${WORK}/b/record.znp
                RESULTS_VARIABLE results ERROR_VARIABLE errors)
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "patch-run failed (${results}): ${errors}")
endif()
if(errors MATCHES "error")
  message(FATAL_ERROR "a recording logged an error: ${errors}")
endif()
foreach(run a b)
  set(file ${WORK}/${run}/recording.avi)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${run} wrote no recording: ${errors}")
  endif()
  # The AVI main header's frame count and the time of one frame in microseconds.
  avi_field(${file} 48 count)
  avi_field(${file} 32 step)
  if(NOT count EQUAL alone)
    message(FATAL_ERROR "${run} recorded ${count} frames side by side, ${alone} alone")
  endif()
  if(NOT step EQUAL 10000)
    message(FATAL_ERROR "${run} recorded frames of ${step} microseconds, not 10000")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
