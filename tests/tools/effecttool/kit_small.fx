# The small effect of the kit_effects() build test.
float4 c_colour = 1 0.5 0.25 1
float4x4 gWorldViewProj global
vertexshader VS
vs_2_0
dcl_position v0
m4x4 oPos, v0, c0
end
pixelshader PS
ps_2_0
mov oC0, c4
end
technique main
  shaders VS PS
  vsfloat 0 gWorldViewProj
  psfloat 4 c_colour
end
