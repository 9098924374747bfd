# The GUI effect: the base texture (point sampled) times the vertex colour,
# blended by its alpha over whatever is drawn, with no depth test; positions
# are row vectors through the world-view matrix, then the projection matrix.
# It sets every state it relies on: a GUI draw follows any draw of the scene.
float4x4 c_guiWorldViewMatrix = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
float4x4 c_guiProjectionMatrix = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
texture t_base
samplerstate Point
  filter 0
  addressu 3
  addressv 3
  maxmip 0
end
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
def c8, 0, 0, 0, 1
mov r0, v0
mov r0.w, c8.w
mul r1, r0.xxxx, c0
mad r1, r0.yyyy, c1, r1
mad r1, r0.zzzz, c2, r1
mad r1, r0.wwww, c3, r1
mul r2, r1.xxxx, c4
mad r2, r1.yyyy, c5, r2
mad r2, r1.zzzz, c6, r2
mad r2, r1.wwww, c7, r2
mov oPos, r2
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
technique Gui
  blend Alpha
  depthstencil NoDepth
  raster NoCull
  shaders VS PS
  vsfloat 0 c_guiWorldViewMatrix
  vsfloat 4 c_guiProjectionMatrix
  pstextures 0 t_base Point
end
