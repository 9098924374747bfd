# The model draw tests' technique: positions are already in clip space; the
# texture coordinates pass through, so the attribute stream is read too.
float4 c_colour = 1 0 0 1
blendstate Opaque
  writemask0 15
end
depthstencilstate Off
  depth false
  depthwrite false
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0, v1
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  blend Opaque
  depthstencil Off
  raster NoCull
  shaders VS PS
  psfloat 0 c_colour
end
