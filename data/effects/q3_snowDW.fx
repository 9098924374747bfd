# The depth pass of the 3D level's snow (archive member "q3_snowDW", the
# pass's "DW" alias of the material "q3_snow"): each flake's quad writes its
# view depth, clip w, into the depth node's R32F target. Depth of field then
# takes the flakes for as near as they are; without it a flake over the empty
# sky counts as far and is blurred into a grey square.
float4x4 gWorldToClipMatrix global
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
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 r1.x, r0, c0
dp4 r1.y, r0, c1
dp4 r1.z, r0, c2
dp4 r1.w, r0, c3
mov oPos, r1
mov oT0, r1.w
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
  vsfloat 0 gWorldToClipMatrix
end
