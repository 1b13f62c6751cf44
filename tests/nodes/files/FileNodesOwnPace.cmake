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
