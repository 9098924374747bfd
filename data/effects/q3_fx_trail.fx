# The 3D level's trails (archive member "q3_fx_trail"): world-space ribbon
# vertices through the view's world-to-clip matrix (the globals hold it as
# columns), the texture's top-left atlas cell (the trail's texcoords span
# 1/16 of it) times a tint, added over the scene behind the depth test.
float4x4 gWorldToClipMatrix global
texture t_base
float4 gTint = 0.6 0.9 1 1
samplerstate Linear
  filter 6
  addressu 2
  addressv 2
  maxmip 0
end
blendstate Add
  blend0 true
  srccolour 4
  destcolour 1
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
dcl_texcoord v1
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 oPos.x, r0, c0
dp4 oPos.y, r0, c1
dp4 oPos.z, r0, c2
dp4 oPos.w, r0, c3
mov oT0, v1
end
pixelshader PS
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mov oC0, r0
end
technique main
  blend Add
  depthstencil TestOnly
  raster NoCull
  shaders VS PS
  vsfloat 0 gWorldToClipMatrix
  psfloat 0 gTint
  pstextures 0 t_base Linear
end
