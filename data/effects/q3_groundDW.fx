# The depth pass of "q3_ground" (archive member "q3_groundDW", the pass's
# "DW" alias): the view depth, clip w, into the depth node's R32F target,
# which depth of field and the deferred shadows read.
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
def c30, 0, 0, 0, 1
dp4 r0.x, v0, c8
dp4 r0.y, v0, c9
dp4 r0.z, v0, c10
dp4 r0.w, v0, c11
mov oPos, r0
mov oT0, r0.w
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
