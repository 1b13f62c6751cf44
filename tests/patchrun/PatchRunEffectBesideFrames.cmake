# Run by ctest: PATCH_RUN (the tool), WORK (scratch). An effect whose compile
# takes a while (a pixel shader of many dependent statements, within the bounds)
# under a renderer, at the program's own pace: the frames must keep coming while
# it compiles. Every frame writes the effect's "Compiled" output to a file, so the
# frames of the compile are counted, not timed: with the compile in the frame
# that needs the effect, none would say 0. The patch quits once it compiled; its
# saved file keeps the value the file gave a parameter pin, which came only then.
include(${CMAKE_CURRENT_LIST_DIR}/FrameRecord.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(statements 4000)
set(body "")
foreach(i RANGE 1 ${statements})
  string(APPEND body "    a = a * 1.0001 + 0.0001;\n")
endforeach()
file(WRITE ${WORK}/slow.fx "float Gain = 1;
float4 VS(float4 Pos : POSITION) : POSITION { return float4(Pos.x * 0.5, Pos.y, 0.5, 1); }
float4 PS() : COLOR
{
    float a = Gain;
${body}    return float4(frac(a), 0, 0, 1);
}
technique T { pass P { ZEnable = false; CullMode = None;
    VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
")
file(WRITE ${WORK}/slow.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH nodename=\"slow.znp\">
      <NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">
         <BOUNDS type=\"Window\" left=\"0\" top=\"0\" width=\"6000\" height=\"4500\"/>
      </NODE>
      <NODE id=\"1\" nodename=\"slow.fx\">
         <PIN pinname=\"Gain\" slicecount=\"1\" values=\"0.625\"/>
      </NODE>
      <NODE id=\"2\" nodename=\"Grid (EX9.Geometry)\"/>
      <NODE id=\"4\" nodename=\"AsString (Value)\"/>
      <NODE id=\"5\" nodename=\"Add (String)\">
         <PIN pinname=\"Input 2\" slicecount=\"1\" values=\"|;|\"/>
      </NODE>
      <NODE id=\"6\" nodename=\"Writer (File)\">
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"|slow.frames|\"/>
         <PIN pinname=\"Append\" slicecount=\"1\" values=\"1\"/>
         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"7\" nodename=\"DoQuit (ZARN)\"/>
      <LINK srcnodeid=\"2\" srcpinname=\"Mesh\" dstnodeid=\"1\" dstpinname=\"Mesh\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Layer\" dstnodeid=\"0\" dstpinname=\"Layers\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Compiled\" dstnodeid=\"4\" dstpinname=\"Input\"/>
      <LINK srcnodeid=\"4\" srcpinname=\"Output\" dstnodeid=\"5\" dstpinname=\"Input 1\"/>
      <LINK srcnodeid=\"5\" srcpinname=\"Output\" dstnodeid=\"6\" dstpinname=\"Content\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Compiled\" dstnodeid=\"7\" dstpinname=\"Quit ZARN\"/>
   </PATCH>
")
# The run ends when the effect compiled (a bound of frames far beyond the compile).
execute_process(COMMAND ${PATCH_RUN} --own-pace --frames 20000 --save-to ${WORK}/saved ${WORK}/slow.znp
                WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
zarn_check_quit_run("${result}" "${errors}" "the effect" quit)
# One entry a frame: 0 while the effect compiles, then 1.
zarn_count_frame_record(${WORK}/slow.frames "the effect" compiling compiled)
message(STATUS "${compiling} frames while the effect compiled")
if(compiling LESS 2 OR compiled LESS 1)
  message(FATAL_ERROR "${compiling} frames ran while the effect compiled, ${compiled} after")
endif()
file(READ ${WORK}/saved/slow.znp saved)
if(NOT saved MATCHES "pinname=\"Gain\" slicecount=\"1\" values=\"0.625\"")
  message(FATAL_ERROR "the saved patch lost the parameter's value: ${saved}")
endif()
