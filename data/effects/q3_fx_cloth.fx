# The 3D level's cloth and worn models (archive member "q3_fx_cloth"): a
# model's parts and the cloth output alike (position, packed normal,
# texcoord). The object's world-to-clip rows are the draw context's c8-c11,
# its world columns c17-c19, and c0.zw the packed normal's decode (scale,
# offset); our own constants start at c24. Lit from a fixed direction on
# both faces, so the cape shows its folds whichever side faces the camera.
texture t_base
float4 gLightTowards = 0.37 0.74 -0.56 0
float4 gTint = 1 1 1 1
samplerstate Wrap
  filter 6
  addressu 0
  addressv 0
  maxmip 0
end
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
dcl_normal v1
dcl_texcoord v2
def c30, 0.35, 0.65, 0, 1
mov r0.xyz, v0
mov r0.w, c30.w
dp4 oPos.x, r0, c8
dp4 oPos.y, r0, c9
dp4 oPos.z, r0, c10
dp4 oPos.w, r0, c11
mad r1.xyz, v1, c0.z, c0.w
dp3 r2.x, r1, c17
dp3 r2.y, r1, c18
dp3 r2.z, r1, c19
dp3 r3.x, r2, r2
rsq r3.x, r3.x
mul r2.xyz, r2, r3.x
dp3 r4.x, r2, c24
max r4.x, r4.x, -r4.x
mad r4.x, r4.x, c30.y, c30.x
mul oD0, c25, r4.x
mov oT0.xy, v2
end
pixelshader PS
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
mov oC0, r0
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
  vsfloat 24 gLightTowards gTint
  pstextures 0 t_base Wrap
end
