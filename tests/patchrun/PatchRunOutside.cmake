# Run by ctest: NODE_PROBE and PATCH_RUN (the tools), DATA (tests/data/outside),
# WORK (scratch). Hostile text and names run 2 frames each and end normally,
# with what was cut off or refused on the node's pins or in the log: an XSLT
# stylesheet of exponential recursion, a document whose entities expand to
# 27 MB, inputs that end libtidy and markup nested 3,000 deep, 300 slices of a
# catastrophic regular expression (node-probe, which pulls the outputs); a
# patch with a LogFile on a FIFO and a subpatch that is a FIFO, and patch-run
# given a FIFO (patch-run): nothing blocks. CASE (xslt, xpath, tidy, regexpr
# or fifo) runs one of them; without it, every one.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Whether the case Name runs.
function(runs Name Out)
  if(NOT DEFINED CASE OR CASE STREQUAL Name)
    set(${Out} TRUE PARENT_SCOPE)
  else()
    set(${Out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The texts hold ";", so each run is written out (a list would split them).
function(check name result output errors)
  if(NOT result EQUAL 0 OR errors MATCHES "(^|\n)==[0-9]+==ERROR|runtime error:")
    message(FATAL_ERROR "node-probe failed on ${name} (${result}): ${errors}")
  endif()
  foreach(expected IN LISTS ARGN)
    if(NOT "${output}${errors}" MATCHES "${expected}")
      message(FATAL_ERROR "${name} did not say what it cut off (${expected}): ${output}${errors}")
    endif()
  endforeach()
endfunction()

# A text as one slice of a string pin.
function(slice out text)
  string(REPLACE "|" "||" text "${text}")
  set(${out} "|${text}|" PARENT_SCOPE)
endfunction()

runs(xslt run)
if(run)
  file(READ ${DATA}/xslt-exponential.xsl stylesheet)
  slice(stylesheet "${stylesheet}")
  execute_process(COMMAND ${NODE_PROBE} "XSLT (XML)" --pin "XML Input=|<a/>|" --pin "XSLT Stylesheet=${stylesheet}"
                  --frames 2 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 600)
  check(xslt "${result}" "${output}" "${errors}" "stopped: the transformation took more than 100000 steps")
endif()

runs(xpath run)
if(run)
  file(READ ${DATA}/xml-entities-nested.xml document)
  slice(document "${document}")
  execute_process(COMMAND ${NODE_PROBE} "XPath (XML)" --pin "XML Input=${document}" --pin "XPath Query=|//b|"
                  --frames 2 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 600)
  check(xpath "${result}" "${output}" "${errors}" "stopped: the document's entities expand to more than 8 MB")
endif()

runs(tidy run)
if(run)
  string(REPEAT "<div>" 3000 deep)
  execute_process(COMMAND ${NODE_PROBE} "Tidy (XML)" --pin "HTML Input=|text|,|<?xml style=;>|,|${deep}|,|<p>ok|"
                  --pin "Output Type=XML,XHTML,XHTML,XHTML" --pin "Clean up=0,1,0,0"
                  --frames 2 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 600)
  check(tidy "${result}" "${output}" "${errors}" "Tidy stopped: [^\n]*Panic"
        "Tidy refused: the input is nested 3000 deep" "<p>ok</p>")
endif()

runs(regexpr run)
if(run)
  string(REPEAT "|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab|," 299 inputs)
  execute_process(COMMAND ${NODE_PROBE} "RegExpr (String)" --pin "Regular Expression=|(a+)+$|"
                  --pin "Input=${inputs}|aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab|"
                  --frames 2 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 600)
  check(regexpr "${result}" "${output}" "${errors}"
        "stopped: [^\n]*slices [0-9]+ to 299 were not matched in this frame")
endif()

runs(fifo run)
if(run)
  execute_process(COMMAND mkfifo ${WORK}/fifo.znp ${WORK}/log-fifo RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "mkfifo failed")
  endif()
  file(WRITE ${WORK}/logfile-fifo.znp
  "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
     <PATCH nodename=\"logfile-fifo.znp\">
        <NODE id=\"0\" nodename=\"LogFile (ZARN)\">
           <BOUNDS type=\"Node\" left=\"300\" top=\"300\" width=\"100\" height=\"100\"/>
           <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|${WORK}/log-fifo|\"/>
        </NODE>
        <NODE id=\"1\" nodename=\"fifo.znp\">
           <BOUNDS type=\"Node\" left=\"1500\" top=\"300\" width=\"100\" height=\"100\"/>
        </NODE>
     </PATCH>")
  # At the program's own pace: nothing waits between the frames for work beside them.
  execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 2 ${WORK}/logfile-fifo.znp RESULT_VARIABLE result
                  ERROR_VARIABLE errors TIMEOUT 600)
  if(NOT result EQUAL 0 OR errors MATCHES "(^|\n)==[0-9]+==ERROR|runtime error:")
    message(FATAL_ERROR "patch-run failed on logfile-fifo.znp (${result}): ${errors}")
  endif()
  # (The log sink itself is tried with a FIFO in LogTest: nothing here logs
  # after LogFile took its file name in the first frame.)
  foreach(expected "fifo.znp[^\n]*It is a FIFO, not a patch file")
    if(NOT errors MATCHES "${expected}")
      message(FATAL_ERROR "logfile-fifo.znp did not say what it refused (${expected}): ${errors}")
    endif()
  endforeach()

  # patch-run itself names what a file is when it is no patch file.
  execute_process(COMMAND ${PATCH_RUN} --frames 1 ${WORK}/fifo.znp RESULT_VARIABLE result ERROR_VARIABLE errors
                  TIMEOUT 600)
  if(result EQUAL 0 OR NOT errors MATCHES "It is a FIFO, not a patch file")
    message(FATAL_ERROR "patch-run on a FIFO: ${result} ${errors}")
  endif()
endif()
