# The blob shadows: each quad's texture (the soft round "BlobShadow") times
# its vertex alpha darkens what the scene drew under it. Positions are row
# vectors through c_transform, the view camera's view-projection matrix.
float4x4 c_transform = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
texture c_texture
samplerstate Linear
  filter 1
  addressu 3
  addressv 3
  maxmip 0
end
blendstate Darken
  blend0 true
  srccolour 0
  destcolour 5
  srcalpha 0
  destalpha 1
end
depthstencilstate TestOnly
  depth true
  depthwrite false
  depthfunc 3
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
mul r1, r0.xxxx, c0
mad r1, r0.yyyy, c1, r1
mad r1, r0.zzzz, c2, r1
mad r1, r0.wwww, c3, r1
mov oPos, r1
mov oD0, v1
mov oT0, v2
end
pixelshader PS
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, v0, r0
mov oC0, r1
end
technique BlobShadow
  blend Darken
  depthstencil TestOnly
  raster NoCull
  shaders VS PS
  vsfloat 0 c_transform
  pstextures 0 c_texture Linear
end
