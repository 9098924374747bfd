# The layer's occlusion resources' effect: depth-only drawing of occluders
# and occlusion-tested volumes. Positions are world space, taken to clip
# space by c_worldToClipMatrix. Techniques by index: 0 occluders (depth
# test and write); 1 tested volumes (depth test, no writes); 2 and 3 the same
# for the two-position layout, whose second position is offset by
# c_texelSize texels in clip space (a conservative, enlarged footprint).
float4x4 c_worldToClipMatrix
float4 c_texelSize = 0 0 0 0
blendstate NoColour
  writemask0 0
end
depthstencilstate Write
  depth true
  depthwrite true
  depthfunc 3
end
depthstencilstate Test
  depth true
  depthwrite false
  depthfunc 3
end
vertexshader VSOne
vs_2_0
dcl_position v0
dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3
end
vertexshader VSTwo
vs_2_0
dcl_position v0
dcl_position1 v1
dp4 r0.x, v0, c0
dp4 r0.y, v0, c1
dp4 r0.z, v0, c2
dp4 r0.w, v0, c3
mul r1.xy, v1.xy, c4.xy
mad r0.xy, r1.xy, r0.w, r0.xy
mov oPos, r0
end
pixelshader PSBlack
ps_2_0
mov oC0, c0
end
float4 c_black = 0 0 0 0
technique -
  blend NoColour
  depthstencil Write
  shaders VSOne PSBlack
  vsfloat 0 c_worldToClipMatrix
  psfloat 0 c_black
end
technique -
  blend NoColour
  depthstencil Test
  shaders VSOne PSBlack
  vsfloat 0 c_worldToClipMatrix
  psfloat 0 c_black
end
technique -
  blend NoColour
  depthstencil Write
  shaders VSTwo PSBlack
  vsfloat 0 c_worldToClipMatrix c_texelSize
  psfloat 0 c_black
end
technique -
  blend NoColour
  depthstencil Test
  shaders VSTwo PSBlack
  vsfloat 0 c_worldToClipMatrix c_texelSize
  psfloat 0 c_black
end
