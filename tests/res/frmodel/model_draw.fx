# The model draw tests' technique: positions are already in clip space.
float4 c_colour = 1 0 0 1
blendstate Opaque
  writemask0 15
end
vertexshader VS
vs_2_0
dcl_position v0
mov oPos, v0
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  blend Opaque
  shaders VS PS
  psfloat 0 c_colour
end
