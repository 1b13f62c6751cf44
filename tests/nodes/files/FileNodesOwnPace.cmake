# Run by ctest: PATCH_RUN (the tool), WORK (scratch). File nodes at the
# program's own pace, each against a control of the same size; every patch
# writes one entry a frame (0 while its files are under way, then 1) and quits
# once they came, so frames are counted, not timed.
#
# A Reader whose slices name many distinct small files read them all in the
# frame they arrived in, however many (2,000 files of 60 KB held it for
# seconds): the frame's file work has one budget now, so they come over
# frames, where the control, whose slices all name one file, comes in the first.
# A Dir on a large folder with doRescan held on never ended its listing: each
# frame's rescan started it again. It ends and shows now, as the control with
# doRescan off does.
# Then, each against a control run here too: the peak memory of a Reader on a
# file that tells no size, and the time many Dir nodes with doRescan held take
# for a number of frames.
include(${CMAKE_CURRENT_LIST_DIR}/../../patchrun/FrameRecord.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/files ${WORK}/folder)

set(files 300)
string(REPEAT "x" 61440 content)
math(EXPR last "${files} - 1")
set(distinct "")
set(one "")
foreach(i RANGE ${last})
  file(WRITE ${WORK}/files/f${i}.txt "${content}")
  list(APPEND distinct "|../files/f${i}.txt|")
  list(APPEND one "|../files/f0.txt|")
endforeach()
foreach(i RANGE 4999)
  file(TOUCH ${WORK}/folder/e${i})
endforeach()
string(REPLACE ";" "," distinct "${distinct}")
string(REPLACE ";" "," one "${one}")

set(head "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >\n<PATCH>\n")
# The record and the quit, once node 1's output (the test) is above 0.
set(tail "<NODE id=\"2\" nodename=\"GT (Value)\"/>
<NODE id=\"4\" nodename=\"AsString (Value)\"/>
<NODE id=\"5\" nodename=\"Add (String)\"><PIN pinname=\"Input 2\" slicecount=\"1\" values=\"|;|\"/></NODE>
<NODE id=\"6\" nodename=\"Writer (File)\"><PIN pinname=\"Filename\" slicecount=\"1\" values=\"|record.txt|\"/>
<PIN pinname=\"Append\" slicecount=\"1\" values=\"1\"/><PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/></NODE>
<NODE id=\"7\" nodename=\"DoQuit (ZARN)\"/>
<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"4\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"4\" srcpinname=\"Output\" dstnodeid=\"5\" dstpinname=\"Input 1\"/>
<LINK srcnodeid=\"5\" srcpinname=\"Output\" dstnodeid=\"6\" dstpinname=\"Content\"/>
<LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"7\" dstpinname=\"Quit ZARN\"/>
</PATCH>\n")

# Reader: every slice's content there (the shortest is longer than 0).
function(reader_patch Name Names)
  file(WRITE ${WORK}/${Name}/patch.znp "${head}<NODE id=\"0\" nodename=\"Reader (File)\">
<PIN pinname=\"Filename\" slicecount=\"${files}\" values=\"${Names}\"/>
<PIN pinname=\"Do Read\" slicecount=\"1\" values=\"1\"/></NODE>
<NODE id=\"1\" nodename=\"Length (String)\"/>
<NODE id=\"3\" nodename=\"Bounds (Spectral)\"/>
<LINK srcnodeid=\"0\" srcpinname=\"Content\" dstnodeid=\"1\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"1\" srcpinname=\"Count\" dstnodeid=\"3\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"3\" srcpinname=\"Minimum\" dstnodeid=\"2\" dstpinname=\"Input 1\"/>
${tail}")
endfunction()
# Dir: the folder's files listed.
function(dir_patch Name Rescan)
  file(WRITE ${WORK}/${Name}/patch.znp "${head}<NODE id=\"0\" nodename=\"Dir (File)\">
<PIN pinname=\"Directory\" slicecount=\"1\" values=\"|../folder|\"/>
<PIN pinname=\"Mask\" slicecount=\"1\" values=\"|*|\"/>
<PIN pinname=\"doRescan\" slicecount=\"1\" values=\"${Rescan}\"/></NODE>
<NODE id=\"1\" nodename=\"Count (String)\"/>
<LINK srcnodeid=\"0\" srcpinname=\"Filenames\" dstnodeid=\"1\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"1\" srcpinname=\"Count\" dstnodeid=\"2\" dstpinname=\"Input 1\"/>
${tail}")
endfunction()

# Runs the patch of Name until it quits (at most 600 frames); the frames
# before its files came into Loading.
function(run Name Loading)
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 600 ${WORK}/${Name}/patch.znp
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  zarn_check_quit_run("${result}" "${errors}" "${Name}: the files" quit)
  zarn_count_frame_record(${WORK}/${Name}/record.txt "${Name}: the files" before after)
  message(STATUS "${Name}: ${before} frames before the files came, quit in frame ${quit}")
  set(${Loading} ${before} PARENT_SCOPE)
endfunction()

foreach(name distinct one held off)
  file(MAKE_DIRECTORY ${WORK}/${name})
endforeach()
reader_patch(distinct "${distinct}")
reader_patch(one "${one}")
dir_patch(held 1)
dir_patch(off 0)

run(one control)
run(distinct loading)
if(NOT loading GREATER control)
  message(FATAL_ERROR "${files} small files all came in the frame they were asked for "
                      "(${loading} frames before them, ${control} for one file)")
endif()
run(off control)
run(held loading)

# A Reader on a link to /proc/self/pagemap, a file that tells no size and
# reads on without end: it was read beside the frame to the most a whole-file
# read takes (256 MB) before it was refused, and held 500 MB more than a
# Reader of a small file at its peak. Such a file is read to 16 MB at most now.
file(MAKE_DIRECTORY ${WORK}/endless ${WORK}/plain)
file(CREATE_LINK /proc/self/pagemap ${WORK}/endless/file.txt SYMBOLIC)
file(WRITE ${WORK}/plain/file.txt "a small file")
function(peak_memory Name Kb)
  file(WRITE ${WORK}/${Name}/patch.znp "${head}<NODE id=\"0\" nodename=\"Reader (File)\">
<PIN pinname=\"Filename\" slicecount=\"1\" values=\"|file.txt|\"/>
<PIN pinname=\"Do Read\" slicecount=\"1\" values=\"1\"/></NODE>
<NODE id=\"1\" nodename=\"Length (String)\"/><NODE id=\"2\" nodename=\"Sink (PatchTest)\"/>
<LINK srcnodeid=\"0\" srcpinname=\"Content\" dstnodeid=\"1\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"1\" srcpinname=\"Count\" dstnodeid=\"2\" dstpinname=\"Input\"/>
</PATCH>\n")
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 300 --peak-memory ${WORK}/${Name}/patch.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer")
    message(FATAL_ERROR "${Name}: patch-run ended with ${result}: ${errors}")
  endif()
  if(NOT out MATCHES "peak memory ([0-9]+) KB")
    message(FATAL_ERROR "${Name}: no peak memory: ${out}")
  endif()
  message(STATUS "${Name}: peak memory ${CMAKE_MATCH_1} KB")
  set(${Kb} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
peak_memory(plain control)
peak_memory(endless endless)
math(EXPR more "(${endless} - ${control}) / 1024")
if(more GREATER 128)
  message(FATAL_ERROR "a Reader on /proc/self/pagemap took ${more} MB more at its peak than one on a small file")
endif()

# Dir nodes, each on a folder of its own of 4,000 entries, with doRescan held:
# they listed their folders over and over beside the frame and showed every
# listing as it came (100 nodes: 7 frames a second against 110 for folders
# of 10 entries). A folder that stays as it was is not listed again now: the
# frames come about as fast as the control's. The time of a number of frames
# is compared with the control's, run here too (the big folders are made
# first, so that they have settled by their run).
set(nodes 20)
math(EXPR lastNode "${nodes} - 1")
foreach(kind big small)
  set(entries 4000)
  if(kind STREQUAL "small")
    set(entries 10)
  endif()
  math(EXPR lastEntry "${entries} - 1")
  set(names "")
  foreach(e RANGE ${lastEntry})
    list(APPEND names "e${e}")
  endforeach()
  set(body "")
  foreach(n RANGE ${lastNode})
    file(MAKE_DIRECTORY ${WORK}/${kind}/f${n})
    list(TRANSFORM names PREPEND "${WORK}/${kind}/f${n}/" OUTPUT_VARIABLE paths)
    file(TOUCH ${paths})
    math(EXPR count "1000 + ${n}")
    math(EXPR sink "2000 + ${n}")
    string(APPEND body "<NODE id=\"${n}\" nodename=\"Dir (File)\"><PIN pinname=\"Directory\" slicecount=\"1\" values=\"|f${n}|\"/>
<PIN pinname=\"doRescan\" slicecount=\"1\" values=\"1\"/></NODE>
<NODE id=\"${count}\" nodename=\"Count (String)\"/><NODE id=\"${sink}\" nodename=\"Sink (PatchTest)\"/>
<LINK srcnodeid=\"${n}\" srcpinname=\"Filenames\" dstnodeid=\"${count}\" dstpinname=\"Input\"/>
<LINK srcnodeid=\"${count}\" srcpinname=\"Count\" dstnodeid=\"${sink}\" dstpinname=\"Input\"/>\n")
  endforeach()
  file(WRITE ${WORK}/${kind}/patch.znp "${head}${body}</PATCH>\n")
endforeach()

# The program's clock when the last of 300 frames of the patch of Name began, in ms.
function(frames_take Name Ms)
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 300 --timings ${WORK}/${Name}/patch.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE timings ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer|(^|\n)(error|warning): ")
    message(FATAL_ERROR "${Name}: patch-run ended with ${result}: ${errors}")
  endif()
  if(NOT timings MATCHES "frame 300: [^\n]* clock ([0-9]+)\\.([0-9][0-9][0-9])")
    message(FATAL_ERROR "${Name}: no 300th frame: ${timings}")
  endif()
  math(EXPR ms "${CMAKE_MATCH_1} * 1000 + 1${CMAKE_MATCH_2} - 1000")
  message(STATUS "${Name}: 300 frames in ${ms} ms")
  set(${Ms} ${ms} PARENT_SCOPE)
endfunction()
frames_take(small control)
frames_take(big held)
# At least 60 % of the control's frames a second is the aim; a loaded machine
# gets the patience of a third.
math(EXPR patience "3 * ${control}")
if(held GREATER patience)
  message(FATAL_ERROR "${nodes} Dir nodes on folders of 4,000 entries with doRescan held took ${held} ms "
                      "for 300 frames, against ${control} ms on folders of 10 entries")
endif()
