# Run by ctest: PATCH_RUN (the tool), BIG_PICTURE (writes the PNGs), WORK (scratch),
# PICTURES (WIDTHxHEIGHTxBITS, several joined by commas). A FileTexture with "Load In Background"
# on, under a renderer, at the program's own pace, on a big PNG made here: taking
# the finished picture in held the running program for seconds (8,192 x 4,096
# texels of 16 bits held one frame 5 s in the release build), while the driver set
# the texture's memory aside. The picture must arrive (its "Up And Running" turns
# 1, and the patch quits two frames later), and frames must have kept coming while
# it loaded: every frame writes that pin to a file, so the frames are counted, not
# timed. The effect compiles beside the frames, and the texture has no consumer
# until the effect's "Texture" pin came: the frames count (and the quit waits)
# from the frame the effect says it compiled.
include(${CMAKE_CURRENT_LIST_DIR}/FrameRecord.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/BigPicturePatch.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

string(REPLACE "," ";" PICTURES "${PICTURES}")
foreach(picture ${PICTURES})
  string(REPLACE "x" ";" size "${picture}")
  list(GET size 0 width)
  list(GET size 1 height)
  list(GET size 2 bits)
  zarn_write_big_picture_patch(${picture} ${width} ${height} ${bits})
  # The run ends when the picture has arrived (a bound of frames far beyond any load).
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 1000000 --timings ${WORK}/${picture}.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  # The quit says so; any other warning is a fault.
  zarn_check_quit_run("${result}" "${errors}" "${picture}: the picture" quit)
  string(REGEX MATCHALL "frame [0-9]+: total [^\n]*, clock [0-9.]+ s" lines "${output}")
  list(LENGTH lines count)
  if(NOT count EQUAL quit)
    message(FATAL_ERROR "${picture}: ${count} frames of timings, the patch quit in frame ${quit}")
  endif()
  # One entry a frame: 0 while the picture loads, then 1.
  zarn_count_frame_record(${WORK}/${picture}.frames "${picture}: the picture" loading arrived)
  message(STATUS "${picture}: ${loading} frames while it loaded, quit in frame ${quit}")
  # The decoding alone runs beside many frames; a frame that took the picture in
  # whole would still pass this, which the device's own counters test: here the
  # frames must have gone on, and the picture must be there at the end.
  if(loading LESS 10 OR arrived LESS 1)
    message(FATAL_ERROR "${picture}: ${loading} frames ran while it loaded, ${arrived} after")
  endif()
endforeach()
