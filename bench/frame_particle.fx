# The frame benchmark's particle material: world-space quads through the
# view's world-to-clip matrix (the globals hold it as columns, so one dp4 a
# clip coordinate), the vertex colour alpha blended over the scene without
# depth.
float4x4 gWorldToClipMatrix global
blendstate Alpha
  blend0 true
  srccolour 4
  destcolour 5
  srcalpha 1
  destalpha 5
end
depthstencilstate NoDepth
  depth false
  depthwrite false
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_color v1
dcl_texcoord v2
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 oPos.x, r0, c0
dp4 oPos.y, r0, c1
dp4 oPos.z, r0, c2
dp4 oPos.w, r0, c3
mov oD0, v1
mov oT0, v2
end
pixelshader PS
ps_2_0
dcl v0
mov oC0, v0
end
technique main
  blend Alpha
  depthstencil NoDepth
  raster NoCull
  shaders VS PS
  vsfloat 0 gWorldToClipMatrix
end
