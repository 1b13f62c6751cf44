# Run by ctest: PATCH_RUN (the tool), WORK (scratch). Effects that once held the
# running program for seconds to minutes and took gigabytes (macros expanded before
# any bound, calls the GL driver inlined, array sizes written as expressions, many
# passes of one big shader, nested structures), handed to it in a patch under a
# renderer: each is refused with its reason, logged once, and the program's peak
# memory stays near that of a plain effect (the shader compiler's helper process has
# a memory of its own). A NUL byte once ended the text silently.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

set(wvp "float4x4 tWVP : WORLDVIEWPROJECTION;\n")
set(technique "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n")

# The control: a plain effect that compiles.
file(WRITE ${WORK}/Plain.fx "${wvp}float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP); }\n${technique}")

# Each macro hands its argument on twice, thirty deep.
set(text "#define D0(x) x\n")
foreach(k RANGE 1 30)
  math(EXPR previous "${k} - 1")
  string(APPEND text "#define D${k}(x) D${previous}(x) D${previous}(x)\n")
endforeach()
file(WRITE ${WORK}/Chain.fx "${text}${wvp}float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP) * (0 D30(+1)); }\n${technique}")

# A name of 1,000 characters written 100,000 times.
string(REPEAT "n" 1000 name)
string(REPEAT "N+" 100000 uses)
file(WRITE ${WORK}/LongName.fx "#define N ${name}\nfloat ${name};\n${wvp}float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP) * (${uses}1); }\n${technique}")

# A function of 32 statements called 4,030 times (within the bound of calls).
string(REPEAT "    a = a * 1.0001 + 1.0;\n" 32 body)
string(REPEAT "    s = G(s);\n" 4030 calls)
file(WRITE ${WORK}/Inlined.fx "${wvp}float G(float x)\n{\n    float a = x;\n${body}    return a;\n}\nfloat4 VS(float4 p : POSITION) : POSITION\n{\n    float s = p.x;\n${calls}    return mul(p, tWVP) * s;\n}\n${technique}")

# One pixel shader of 50,000 dependent statements.
string(REPEAT "    a = a * 1.0001 + 1.0;\n" 50000 body)
file(WRITE ${WORK}/Large.fx "${wvp}float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP); }\nfloat4 PS() : COLOR\n{\n    float a = 0.5;\n${body}    return float4(a, a, a, 1);\n}\ntechnique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n")

# A local array of 2^24 numbers, its size in brackets.
file(WRITE ${WORK}/LocalArray.fx "${wvp}int I;\nfloat4 VS(float4 p : POSITION) : POSITION\n{\n    float a[(16777216)];\n    a[I] = 1;\n    return mul(p, tWVP) * a[I];\n}\n${technique}")

# Nested structures of 2^28 numbers.
file(WRITE ${WORK}/Structures.fx "struct S0 { float a[16384]; };\nstruct S1 { S0 b[128]; };\nstruct S2 { S1 c[128]; };\nS2 Big;\nint I;\n${wvp}float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP) * Big.c[I].b[I].a[I]; }\n${technique}")

# 1,000 passes of one shader in a 90 KB text, each through an entry of its own.
string(REPEAT "1," 45000 table)
set(text "static const float Table[45001] = {${table}1};\nint I;\n${wvp}float4 VS(float4 p : POSITION, uniform float k) : POSITION { return mul(p, tWVP) * Table[I] * k; }\ntechnique T\n{\n")
foreach(k RANGE 1 1000)
  string(APPEND text "    pass P${k} { VertexShader = compile vs_2_0 VS(${k}); }\n")
endforeach()
file(WRITE ${WORK}/Passes.fx "${text}}\n")

# A NUL byte in a comment (CMake's texts hold none: printf writes it).
execute_process(COMMAND printf "%s// a note\\000 more\\n%s" "${wvp}" "float4 VS(float4 p : POSITION) : POSITION { return mul(p, tWVP); }\n${technique}"
                OUTPUT_FILE ${WORK}/Nul.fx RESULT_VARIABLE written)
if(NOT written EQUAL 0)
  message(FATAL_ERROR "the NUL byte fixture was not written")
endif()

set(cases
  "Chain|memory(14): error: the macro 'D13' expands to more than 1000000 tokens or 16 MB"
  "LongName|memory(1): error: the effect expands to more than 1000000 tokens or 16 MB"
  "Inlined|error: the shader asks the driver for more than 16384 instructions once its calls are inlined"
  "Large|error: the shader asks the driver for more than 16384 instructions once its calls are inlined"
  "LocalArray|memory(5): error: arrays hold at most 65536 elements"
  "Structures|error: arrays and structures hold at most 65536 elements"
  "Passes|error: the effect's stages ask the shader compiler to read more than 4 MB of text together"
  "Nul|memory(2): error: the effect contains a NUL byte")

function(run_effect name)
  file(WRITE ${WORK}/${name}.znp "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >
   <PATCH nodename=\"${name}.znp\">
      <NODE id=\"0\" nodename=\"Renderer (EX9)\" componentmode=\"InAWindow\">
         <BOUNDS type=\"Window\" left=\"0\" top=\"0\" width=\"6000\" height=\"4500\"/>
      </NODE>
      <NODE id=\"1\" nodename=\"${name}.fx\"/>
      <NODE id=\"2\" nodename=\"Grid (EX9.Geometry)\"/>
      <LINK srcnodeid=\"2\" srcpinname=\"Mesh\" dstnodeid=\"1\" dstpinname=\"Mesh\"/>
      <LINK srcnodeid=\"1\" srcpinname=\"Layer\" dstnodeid=\"0\" dstpinname=\"Layers\"/>
   </PATCH>
")
  execute_process(COMMAND ${PATCH_RUN} --frames 5 --first-frame ${WORK}/${name}.znp
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 600)
  if(NOT result EQUAL 0 OR errors MATCHES "runtime error|Sanitizer|INTERNAL ERROR")
    message(FATAL_ERROR "${name}: patch-run ended with ${result}: ${errors}")
  endif()
  if(NOT output MATCHES "peak memory ([0-9]+) KB")
    message(FATAL_ERROR "${name}: no peak memory: ${output}")
  endif()
  set(peak ${CMAKE_MATCH_1} PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

run_effect(Plain)
if(errors MATCHES "(^|\n)(error|warning): ")
  message(FATAL_ERROR "the plain effect did not compile: ${errors}")
endif()
set(control ${peak})

foreach(case IN LISTS cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 name)
  list(GET case 1 expected)
  run_effect(${name})
  string(REGEX MATCHALL "couldn't be created" reports "${errors}")
  list(LENGTH reports count)
  string(FIND "${errors}" "${expected}" at)
  if(NOT count EQUAL 1 OR at LESS 0)
    message(FATAL_ERROR "${name}: ${count} reports, not one with \"${expected}\": ${errors}")
  endif()
  # 100 MB above the plain effect's peak: the refused ones once took 0.5 to 2 GB.
  math(EXPR most "${control} + 102400")
  message(STATUS "${name}: refused, peak memory ${peak} KB (the plain effect's ${control} KB)")
  if(peak GREATER most)
    message(FATAL_ERROR "${name}: peak memory ${peak} KB, the plain effect's ${control} KB")
  endif()
endforeach()
