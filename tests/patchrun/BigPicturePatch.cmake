# Writes ${WORK}/NAME.png, a picture of WIDTH x HEIGHT with BITS bits a channel
# (BIG_PICTURE), and ${WORK}/NAME.znp: a FileTexture with "Load In Background" on
# under a renderer, whose patch writes "Up And Running" to NAME.frames every frame
# once the effect compiled (FrameRecord.cmake counts them) and quits when the
# picture has arrived.
function(zarn_write_big_picture_patch Name Width Height Bits)
  execute_process(COMMAND ${BIG_PICTURE} ${WORK}/${Name}.png ${Width} ${Height} ${Bits}
                  RESULT_VARIABLE made ERROR_VARIABLE errors)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "${Name}: the picture was not written: ${errors}")
  endif()
  file(WRITE ${WORK}/${Name}.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH nodename=\"${Name}.znp\">
      <NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">
         <BOUNDS type=\"Window\" left=\"0\" top=\"0\" width=\"6000\" height=\"4500\"/>
      </NODE>
      <NODE id=\"1\" nodename=\":EFFECTS:\\Texture.fx\"/>
      <NODE id=\"2\" nodename=\"Grid (EX9.Geometry)\"/>
      <NODE id=\"3\" nodename=\"FileTexture (EX9.Texture)\">
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|${Name}.png|\"/>
         <PIN pinname=\"Load In Background\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"4\" nodename=\"AsString (Value)\"/>
      <NODE id=\"5\" nodename=\"Add (String)\">
         <PIN pinname=\"Input 2\" slicecount=\"1\" values=\"|;|\"/>
      </NODE>
      <NODE id=\"6\" nodename=\"Writer (File)\">
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|${Name}.frames|\"/>
         <PIN pinname=\"Append\" slicecount=\"1\" values=\"1\"/>
         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"7\" nodename=\"DoQuit (ZARN)\"/>
      <NODE id=\"8\" nodename=\"AND (Boolean)\"/>
      <LINK srcnodeid=\"2\" srcpinname=\"Mesh\" dstnodeid=\"1\" dstpinname=\"Mesh\"/>
      <LINK srcnodeid=\"3\" srcpinname=\"Texture Out\" dstnodeid=\"1\" dstpinname=\"Texture\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Layer\" dstnodeid=\"0\" dstpinname=\"Layers\"/>
      <LINK srcnodeid=\"3\" srcpinname=\"Up And Running\" dstnodeid=\"4\" dstpinname=\"Input\"/>
      <LINK srcnodeid=\"4\" srcpinname=\"Output\" dstnodeid=\"5\" dstpinname=\"Input 1\"/>
      <LINK srcnodeid=\"5\" srcpinname=\"Output\" dstnodeid=\"6\" dstpinname=\"Content\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Compiled\" dstnodeid=\"6\" dstpinname=\"doWrite\"/>
      <LINK srcnodeid=\"3\" srcpinname=\"Up And Running\" dstnodeid=\"8\" dstpinname=\"Input 1\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Compiled\" dstnodeid=\"8\" dstpinname=\"Input 2\"/>
      <LINK srcnodeid=\"8\" srcpinname=\"Output\" dstnodeid=\"7\" dstpinname=\"Quit ZARN\"/>
   </PATCH>
")
endfunction()
