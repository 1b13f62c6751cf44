# Reads a record a patch wrote one entry a frame (0 while something is under
# way, then 1) and counts the frames of each part. A 0 after a 1 (what came
# went away again) fails with What in the message.
function(zarn_count_frame_record File What Before After)
  file(READ ${File} record)
  string(REGEX REPLACE ";$" "" record "${record}")
  string(REPLACE ";" "\n" record "${record}")
  string(REGEX MATCHALL "[^\n]+" entries "${record}")
  set(zeros 0)
  set(ones 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^0")
      if(ones GREATER 0)
        message(FATAL_ERROR "${What} went away after it came: ${record}")
      endif()
      math(EXPR zeros "${zeros} + 1")
    else()
      math(EXPR ones "${ones} + 1")
    endif()
  endforeach()
  set(${Before} ${zeros} PARENT_SCOPE)
  set(${After} ${ones} PARENT_SCOPE)
endfunction()

# Judges a patch-run that ends by the patch's own quit: status 0, no fault and
# no warning but the quit's, and the frame it quit in (into Frame). What names
# what the quit waited for, in the messages.
function(zarn_check_quit_run Result Errors What Frame)
  string(REPLACE "warning: QuitNode is quitting the program" "" others "${Errors}")
  if(NOT Result EQUAL 0 OR others MATCHES "runtime error|Sanitizer|INTERNAL ERROR|(^|\n)(error|warning): ")
    message(FATAL_ERROR "${What}: patch-run ended with ${Result}: ${Errors}")
  endif()
  if(NOT Errors MATCHES "patch-run: the patch quit in frame ([0-9]+)")
    message(FATAL_ERROR "${What} never came: ${Errors}")
  endif()
  set(${Frame} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
