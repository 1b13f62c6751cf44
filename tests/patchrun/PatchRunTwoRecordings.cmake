# Run by ctest: PATCH_RUN (the tool), AVI_BARS (reads the frames back), WORK
# (scratch), SIDE_BY_SIDE (two runs at once; without it, one alone).
#
# A program recording alone on its first start, or two recording side by
# side, each in its own folder with its own HOME and cache (so that each
# builds its media registry as the other does) and started together: each
# recording keeps every frame its patch gave it, once and in order. The patch
# draws its frame count as bars (bit k of the count in column k) into a
# DynamicTexture, which goes through AsVideo into Writer (DShow9) for 300
# frames at 100 frames a second, recording from the first frame. The runs go
# at the program's own pace (waiting for nothing between frames), where the
# patch's frames come unevenly: the texture source once put each frame into a
# slot of the stream's rate by its time, dropping a frame whose slot was taken
# and repeating the one before into an empty slot, and the patch's second
# frame was missing from every file. The file must hold every frame count
# from the first frame with a picture (the first or the second) to the last
# frame, each once, in order, at a rate the patch's frames ran at.
file(REMOVE_RECURSE ${WORK})
set(frames 300)
set(bits 12)
# The bars: Expr gives bit x of the frame count for each of the first 12
# columns (the texture is 32 x 16; the columns beyond read the spread again).
set(columns "")
foreach(x RANGE 31)
  math(EXPR bit "${x} % ${bits}")
  list(APPEND columns ${bit})
endforeach()
string(REPLACE ";" "," columns "${columns}")
foreach(run a b)
  file(MAKE_DIRECTORY ${WORK}/${run}/home ${WORK}/${run}/cache)
  file(WRITE ${WORK}/${run}/record.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH nodename=\"record.znp\">
      <NODE id=\"0\" nodename=\"Renderer (EX9)\">
         <BOUNDS type=\"Node\" left=\"3000\" top=\"600\" width=\"100\" height=\"100\"/>
      </NODE>
      <NODE id=\"1\" nodename=\"FrameCounter (Animation)\">
         <PIN pinname=\"Enable\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"2\" nodename=\"Expr (Value)\">
         <PIN pinname=\"Term\" slicecount=\"1\" values=\"|trunc(a / 2 ^ x) mod 2|\"/>
         <PIN pinname=\"X\" slicecount=\"32\" values=\"${columns}\"/>
      </NODE>
      <NODE id=\"3\" nodename=\"DynamicTexture (EX9.Texture Value)\">
         <PIN pinname=\"Width\" slicecount=\"1\" values=\"32\"/>
         <PIN pinname=\"Height\" slicecount=\"1\" values=\"16\"/>
         <PIN pinname=\"Green\" slicecount=\"1\" values=\"0\"/>
         <PIN pinname=\"Blue\" slicecount=\"1\" values=\"0\"/>
         <PIN pinname=\"Apply\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"4\" nodename=\"AsVideo (EX9.Texture)\">
         <BOUNDS type=\"Node\" left=\"600\" top=\"1800\" width=\"100\" height=\"100\"/>
      </NODE>
      <NODE id=\"5\" nodename=\"Writer (DShow9)\">
         <BOUNDS type=\"Node\" left=\"600\" top=\"3000\" width=\"100\" height=\"100\"/>
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|recording.avi|\"/>
         <PIN pinname=\"Record\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <LINK srcnodeid=\"1\" srcpinname=\"Frame Count\" dstnodeid=\"2\" dstpinname=\"A\"/>
      <LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Red\"/>
      <LINK srcnodeid=\"3\" srcpinname=\"Texture Out\" dstnodeid=\"4\" dstpinname=\"Texture\"/>
      <LINK srcnodeid=\"4\" srcpinname=\"Video\" dstnodeid=\"5\" dstpinname=\"Video Input\"/>
   </PATCH>
")
endforeach()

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
  # median of the durations of the frames it began with.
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
  execute_process(COMMAND ${AVI_BARS} ${file} ${bits} RESULT_VARIABLE read OUTPUT_VARIABLE shown ERROR_VARIABLE why)
  if(NOT read EQUAL 0)
    message(FATAL_ERROR "${Run}: the recording cannot be read back: ${why}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${shown}")
  list(POP_FRONT lines header)
  if(NOT header MATCHES "^frames ([0-9]+) step ([0-9]+)$")
    message(FATAL_ERROR "${Run}: ${header}")
  endif()
  set(recorded ${CMAKE_MATCH_1})
  set(step ${CMAKE_MATCH_2})
  list(LENGTH lines kept)
  if(NOT kept EQUAL recorded)
    message(FATAL_ERROR "${Run}: the header counts ${recorded} frames, the file holds ${kept}")
  endif()
  # The stream's rate is one the patch's frames ran at (whole frames a
  # second within 1 %).
  math(EXPR low "${shortest} * 98 / 100")
  math(EXPR high "${longest} * 102 / 100")
  if(step LESS low OR step GREATER high)
    message(FATAL_ERROR "${Run} recorded frames of ${step} microseconds; its patch's frames took ${shortest} to ${longest}")
  endif()
  # Frame counts 1 or 2 to the last, each once, in order (the count wraps at 2^bits).
  list(JOIN lines " " numbers)
  list(GET lines 0 first)
  if(NOT (first EQUAL 1 OR first EQUAL 2))
    message(FATAL_ERROR "${Run}: the recording begins with frame ${first}: ${numbers}")
  endif()
  math(EXPR wrap "1 << ${bits}")
  set(expected ${first})
  foreach(number IN LISTS lines)
    if(NOT number EQUAL expected)
      message(FATAL_ERROR "${Run}: frame ${expected} is not where it belongs (${number} is): ${numbers}")
    endif()
    math(EXPR expected "(${expected} + 1) % ${wrap}")
  endforeach()
  math(EXPR last "(${expected} + ${wrap} - 1) % ${wrap}")
  if(NOT last EQUAL frames)
    message(FATAL_ERROR "${Run}: the recording ends with frame ${last} of ${frames}: ${numbers}")
  endif()
  message(STATUS "${Run}: frames ${first} to ${last}, each once, at ${step} microseconds a frame")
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
