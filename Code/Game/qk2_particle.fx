# The particle material effect (archive member "qk2_particle"): world-space
# quads through the view's world-to-clip matrix (the globals hold it as
# columns, so one dp4 a clip coordinate); the colour is the texture's
# atlas cell (bilinear, clamped) times the particle's vertex colour, alpha
# blended over the scene. Depth is neither tested nor written: the sparks
# of the 2D levels always lie in front of the flat scene.
float4x4 gWorldToClipMatrix global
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
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, v0, r0
mov oC0, r1
end
technique main
  blend Alpha
  depthstencil NoDepth
  raster NoCull
  shaders VS PS
  vsfloat 0 gWorldToClipMatrix
  pstextures 0 t_base Linear
end
