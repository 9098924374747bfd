# The shape drawer's untextured shapes: the vertex colour, with the position
# taken to clip space by c_transform (its rows are the clip x, y, z and w
# rows), blended as premultiplied colour.
float4x4 c_transform = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
blendstate Premultiplied
  blend0 true
  srccolour 1
  destcolour 5
  srcalpha 1
  destalpha 5
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_color v1
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 oPos.x, r0, c0
dp4 oPos.y, r0, c1
dp4 oPos.z, r0, c2
dp4 oPos.w, r0, c3
mov oD0, v1
end
pixelshader PS
ps_2_0
dcl v0
mov oC0, v0
end
technique Primitive
  blend Premultiplied
  raster NoCull
  shaders VS PS
  vsfloat 0 c_transform
end
