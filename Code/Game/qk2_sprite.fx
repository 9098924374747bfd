# The 2D sprite and trail effect ("effects\binaries\win32\qk2_sprite.fxb"):
# positions are row vectors through the 2D view matrix straight into clip
# space; the colour is the base texture (bilinear, clamped) times the vertex
# colour, alpha blended over the back buffer. Technique 1 draws records
# without a texture in their vertex colour.
float4x4 c_spriteViewMatrix = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
texture t_base
samplerstate Linear
  filter 6
  addressu 2
  addressv 2
  maxmip 0
end
blendstate Alpha
  blend0 true
  srccolour 4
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
pixelshader PSTextured
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, v0, r0
mov oC0, r1
end
pixelshader PSColour
ps_2_0
dcl v0
mov oC0, v0
end
technique Sprite
  blend Alpha
  raster NoCull
  shaders VS PSTextured
  vsfloat 0 c_spriteViewMatrix
  pstextures 0 t_base Linear
end
technique SpriteUntextured
  blend Alpha
  raster NoCull
  shaders VS PSColour
  vsfloat 0 c_spriteViewMatrix
end
