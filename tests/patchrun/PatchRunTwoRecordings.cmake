# Run by ctest: PATCH_RUN (the tool), WORK (scratch), SIDE_BY_SIDE (two runs
# at once; without it, one alone).
#
# A program recording alone on its first start, or two recording side by
# side, each in its own folder with its own HOME and cache (so that each
# builds its media registry as the other does) and started together: each
# recording keeps every frame its patch gave it. A texture of the test's own
# making goes through AsVideo into Writer (DShow9) for 300 frames at 100
# frames a second. The runs go at the program's own pace (waiting for nothing
# between frames), so the verdict is the program's own clock: the recording
# holds a frame for every stream frame between the patch's first frame with
# the picture and its last, at a rate the patch's frames ran at.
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

# The recording of Run against the frames its patch-run printed (--timings:
# each frame's time stamp on the program's clock, in microseconds here).
function(check_recording Run)
  set(file ${WORK}/${Run}/recording.avi)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${Run} wrote no recording")
  endif()
  file(READ ${WORK}/${Run}/timings.txt output)
  string(REGEX MATCHALL "clock [0-9]+\\.[0-9][0-9][0-9][0-9][0-9][0-9] s" stamps "${output}")
  list(LENGTH stamps count)
  if(NOT count EQUAL frames)
    message(FATAL_ERROR "${Run} ran ${count} frames of ${frames}: ${output}")
  endif()
  set(clocks "")
  foreach(stamp IN LISTS stamps)
    string(REGEX REPLACE "^clock ([0-9]+)\\.([0-9]+) s$" "\\1\\2" micros "${stamp}")
    string(REGEX REPLACE "^0+([0-9])" "\\1" micros "${micros}")
    list(APPEND clocks ${micros})
  endforeach()
  # The shortest and the longest of the patch's frames, the first among them
  # (the clock starts at 0 with the patch): the recording's rate is the
  # median of the durations of the frames it began with, whichever those are
  # (on a busy machine the first few can all be slow, and they may be the
  # ones it began with).
  set(shortest 0)
  set(longest 0)
  set(previous 0)
  foreach(clock IN LISTS clocks)
    math(EXPR duration "${clock} - ${previous}")
    if(duration GREATER 0)
      if(shortest EQUAL 0 OR duration LESS shortest)
        set(shortest ${duration})
      endif()
      if(duration GREATER longest)
        set(longest ${duration})
      endif()
    endif()
    set(previous ${clock})
  endforeach()
  # The AVI main header's frame count and the time of one frame in microseconds.
  avi_field(${file} 48 recorded)
  avi_field(${file} 32 step)
  # The stream's rate is one the patch's frames ran at (whole frames a
  # second within 1 %).
  math(EXPR low "${shortest} * 98 / 100")
  math(EXPR high "${longest} * 102 / 100")
  if(step LESS low OR step GREATER high)
    message(FATAL_ERROR "${Run} recorded frames of ${step} microseconds; its patch's frames took ${shortest} to ${longest}")
  endif()
  # Every stream frame from the first frame with the picture (the first or
  # the second) to the last, each within a frame of rounding.
  list(GET clocks 0 first)
  list(GET clocks 1 second)
  list(GET clocks -1 last)
  math(EXPR most "(${last} - ${first} + ${step} / 2) / ${step} + 2")
  math(EXPR least "(${last} - ${second} + ${step} / 2) / ${step}")
  if(recorded LESS least OR recorded GREATER most)
    message(FATAL_ERROR "${Run} recorded ${recorded} frames of ${step} microseconds; its patch ran from ${first} "
                        "(or ${second}) to ${last} microseconds, which is ${least} to ${most} frames")
  endif()
  message(STATUS "${Run}: ${recorded} frames of ${step} microseconds from ${first} to ${last}")
endfunction()

# The program's own pace; the timings go to the run's folder.
function(own_pace_run Run Out)
  set(${Out} ${CMAKE_COMMAND} -E env HOME=${WORK}/${Run}/home XDG_CACHE_HOME=${WORK}/${Run}/cache
                sh -c "exec \"$0\" \"$@\" > \"${WORK}/${Run}/timings.txt\""
                ${PATCH_RUN} --own-pace --timings --frames ${frames} --frame-time 0.01 ${WORK}/${Run}/record.znp
      PARENT_SCOPE)
endfunction()
own_pace_run(a run_a)
own_pace_run(b run_b)

if(NOT SIDE_BY_SIDE)
  execute_process(COMMAND ${run_a} RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors MATCHES "error")
    message(FATAL_ERROR "one run alone failed (${result}): ${errors}")
  endif()
  check_recording(a)
else()
  # Commands of one execute_process run at the same time.
  execute_process(COMMAND ${run_a} COMMAND ${run_b} RESULTS_VARIABLE results ERROR_VARIABLE errors)
  if(NOT results STREQUAL "0;0")
    message(FATAL_ERROR "patch-run failed (${results}): ${errors}")
  endif()
  if(errors MATCHES "error")
    message(FATAL_ERROR "a recording logged an error: ${errors}")
  endif()
  foreach(run a b)
    check_recording(${run})
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK})
