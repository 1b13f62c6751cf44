# Run by ctest: PATCH_RUN (the tool), DATA (tests/data/pictures), WORK (scratch).
# A FileTexture with "Load In Background" on, under a renderer, on a file the
# image decoder refuses: a colour-mapped TGA whose indices point far past its
# palette (it crashed the program in the image library), and a PNG cut short.
# patch-run never logged the refusal: its renderer has no window, dropped the
# device it started with in the first frame and the texture with it, and the
# background load was thrown away. The log must show each file and its reason
# within two frames, and the run must end cleanly.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# The TGA, 64 x 64: no id, a colour map of two 24-bit entries, 16-bit indices,
# top row first, every index 0xF7FF - 0x100 * (x % 64) or so, far past the map.
# CMake writes no NUL bytes: printf writes the octal escapes.
function(octal out)
  set(text "")
  foreach(byte ${ARGN})
    math(EXPR high "${byte} / 64")
    math(EXPR middle "(${byte} / 8) % 8")
    math(EXPR low "${byte} % 8")
    string(APPEND text "\\${high}${middle}${low}")
  endforeach()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
octal(header 0 1 1 0 0 2 0 24 0 0 0 0 64 0 64 0 16 32 0 0 255 0 255 0)
set(row_bytes "")
foreach(x RANGE 63)
  math(EXPR high "255 - ${x}")
  list(APPEND row_bytes 247 ${high})
endforeach()
octal(row ${row_bytes})
string(REPEAT "${row}" 64 body)
execute_process(COMMAND printf "${header}${body}" OUTPUT_FILE ${WORK}/indices-past-palette.tga RESULT_VARIABLE made)
file(SIZE ${WORK}/indices-past-palette.tga size)
if(NOT made EQUAL 0 OR NOT size EQUAL 8216)
  message(FATAL_ERROR "the TGA was not written (${made}, ${size} bytes)")
endif()
# The PNG: its first 300 bytes.
execute_process(COMMAND head -c 300 ${DATA}/quadrants.png OUTPUT_FILE ${WORK}/cut.png RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "the cut PNG was not written")
endif()

foreach(picture indices-past-palette.tga cut.png)
  file(WRITE ${WORK}/${picture}.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH nodename=\"${picture}.znp\">
      <NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">
         <BOUNDS type=\"Window\" left=\"0\" top=\"0\" width=\"6000\" height=\"4500\"/>
      </NODE>
      <NODE id=\"1\" nodename=\":EFFECTS:\\Texture.fx\"/>
      <NODE id=\"2\" nodename=\"Grid (EX9.Geometry)\"/>
      <NODE id=\"3\" nodename=\"FileTexture (EX9.Texture)\">
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|${picture}|\"/>
         <PIN pinname=\"Load In Background\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <LINK srcnodeid=\"2\" srcpinname=\"Mesh\" dstnodeid=\"1\" dstpinname=\"Mesh\"/>
      <LINK srcnodeid=\"3\" srcpinname=\"Texture Out\" dstnodeid=\"1\" dstpinname=\"Texture\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Layer\" dstnodeid=\"0\" dstpinname=\"Layers\"/>
   </PATCH>
")
  execute_process(COMMAND ${PATCH_RUN} --frames 2 ${WORK}/${picture}.znp
                  RESULT_VARIABLE result ERROR_VARIABLE errors TIMEOUT 300)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer|INTERNAL ERROR|(^|\n)error: ")
    message(FATAL_ERROR "${picture}: patch-run ended with ${result}: ${errors}")
  endif()
  set(reason "the image [^\n]*")
  if(picture STREQUAL "cut.png")
    set(reason "the image is damaged or cut short")
  endif()
  if(NOT errors MATCHES "warning: Texture [^\n]*${picture} couldn't be created because of the following reasons: [\r\n]+${reason}")
    message(FATAL_ERROR "${picture}: the log does not show the refusal with its reason: ${errors}")
  endif()
endforeach()
