# The shadow pass of "q3_ground" (archive member "q3_groundSW", the pass's
# "SW" alias): the sun's cascade maps hold the caster's depth in the shadow
# camera's clip space (orthographic, so clip z as it is), which the deferred
# shadows compare with.
blendstate Opaque
  writemask0 15
end
depthstencilstate Depth
  depth true
  depthwrite true
  depthfunc 3
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dp4 r0.x, v0, c8
dp4 r0.y, v0, c9
dp4 r0.z, v0, c10
dp4 r0.w, v0, c11
mov oPos, r0
mov oT0, r0.z
end
pixelshader PS
ps_2_0
dcl t0
mov oC0, t0.x
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
end
