# The shadow-writing pass of "q3_model" (archive member
# "q3_model_QKWriteShadow", the projected shadows' pass alias): a walker
# drawn into its slot's map through the slot's camera (the draw context's
# c8-c11) leaves the shadow colour where it stands, over the map's
# transparent black; the ground reads the colour's alpha as its cover.
float4 gQKShadowColour global
blendstate Opaque
  writemask0 15
end
rasterstate NoCull
  cull 0
end
depthstencilstate NoDepth
  depth false
  depthwrite false
end
vertexshader VS
vs_2_0
dcl_position v0
dp4 oPos.x, v0, c8
dp4 oPos.y, v0, c9
dp4 oPos.z, v0, c10
dp4 oPos.w, v0, c11
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique main
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VS PS
  psfloat 0 gQKShadowColour
end
