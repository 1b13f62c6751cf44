# Run by ctest: PATCH_RUN (the tool), BIG_PICTURE (writes the PNGs), WORK (scratch),
# SIDE (the big picture's width and height), MOST (the bytes a texel of the big
# picture the run may take beyond the control's). A FileTexture with "Load In
# Background" on, under a renderer, at the program's own pace: the program's peak
# memory while a big RGBA PNG of 8 bits loads, against a control that loads a
# picture of 16 x 16 the same way. The loader held the picture as four floats a
# texel while it worked (16 bytes a texel, and its first mip level filtered across
# in whole): 43 bytes a texel above the control in the sanitizer build, where the
# texture's levels, the driver's copy, the decoder's answer and the working pixels
# of the first mip level alone take 22. The picture must arrive
# and frames must have kept coming meanwhile (counted, not timed; see
# PatchRunBigBackgroundLoad.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/FrameRecord.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BigPicturePatch.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs the patch on a picture of Side x Side: the peak memory in KB and the frames
# while it loaded.
function(run_picture Side)
  set(picture picture${Side})
  zarn_write_big_picture_patch(${picture} ${Side} ${Side} 8)
  # GNU time gives the run's peak resident memory.
  execute_process(COMMAND /usr/bin/time -f "peak memory %M KB" ${PATCH_RUN} --own-pace --frames 1000000
                          ${WORK}/${picture}.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT errors MATCHES "peak memory ([0-9]+) KB")
    message(FATAL_ERROR "${picture}: no peak memory: ${errors}")
  endif()
  set(peak ${CMAKE_MATCH_1})
  string(REGEX REPLACE "peak memory [0-9]+ KB\n?" "" errors "${errors}")
  zarn_check_quit_run("${result}" "${errors}" "${picture}: the picture" quit)
  zarn_count_frame_record(${WORK}/${picture}.frames "${picture}: the picture" loading arrived)
  if(arrived LESS 1)
    message(FATAL_ERROR "${picture}: the picture did not arrive")
  endif()
  set(peak ${peak} PARENT_SCOPE)
  set(loading ${loading} PARENT_SCOPE)
endfunction()

run_picture(16)
set(control ${peak})
run_picture(${SIDE})
math(EXPR most "${control} + ${SIDE} * ${SIDE} * ${MOST} / 1024")
math(EXPR perTexel "(${peak} - ${control}) * 1024 / (${SIDE} * ${SIDE})")
message(STATUS "${SIDE} x ${SIDE}: peak memory ${peak} KB (${perTexel} bytes a texel more than the control's "
               "${control} KB), ${loading} frames while it loaded")
if(peak GREATER most)
  message(FATAL_ERROR "${SIDE} x ${SIDE}: peak memory ${peak} KB, ${perTexel} bytes a texel more than the "
                      "control's ${control} KB (at most ${MOST})")
endif()
if(loading LESS 10)
  message(FATAL_ERROR "${SIDE} x ${SIDE}: ${loading} frames ran while it loaded")
endif()
