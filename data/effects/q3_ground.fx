# The 3D level's lit, textured surfaces (archive member "q3_ground"): the
# landscape's pieces and the bank's volume body (position, normal and
# texcoord are read; the bank's vertex colour is not).
# The object's world-to-clip rows are the draw context's c8-c11 and its
# world columns c17-c19; our own constants start at c24, above the
# context's registers. The light set's first directional light, with the
# sun's warmth added (the landscapes' light set holds only the dim fill
# lights), is dimmed by the deferred shadow texture, read at the pixel's
# screen position (1 where lit); the ambient colour comes on top.
# Distance fog blends in its colour from its near to its far distance
# (view depth), up to its alpha. The texture repeats four times across a
# unit of texcoord.
texture t_base
float4 gDirectionalLightDir[4] global
float4 gDirectionalLightDiffuse[4] global
float3 gAmbientColour global
float4 gDistanceFogData0 global
float4 gDistanceFogColour global
texture gDeferredShadowTexture global
samplerstate Wrap
  filter 6
  addressu 0
  addressv 0
  maxmip 0
end
samplerstate Clamp
  filter 6
  addressu 2
  addressv 2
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
def c30, 0.5, 0, 1, 4
def c31, 0.6, 0.55, 0.42, 0
dp4 r0.x, v0, c8
dp4 r0.y, v0, c9
dp4 r0.z, v0, c10
dp4 r0.w, v0, c11
mov oPos, r0
add r1.x, r0.w, r0.x
add r1.y, r0.w, -r0.y
mul r1.xy, r1, c30.x
mov r1.z, c30.y
mov r1.w, r0.w
mov oT1, r1
dp3 r2.x, v1, c17
dp3 r2.y, v1, c18
dp3 r2.z, v1, c19
dp3 r3.x, r2, r2
rsq r3.x, r3.x
mul r2.xyz, r2, r3.x
dp3 r4.x, r2, -c24
max r4.x, r4.x, c30.y
add r5, c25, c31
mul oD0, r5, r4.x
mov oD1, c26
add r7.x, r0.w, -c27.x
add r7.y, c27.y, -c27.x
rcp r7.y, r7.y
mul r7.x, r7.x, r7.y
max r7.x, r7.x, c30.y
min r7.x, r7.x, c30.z
mul oT2, r7.x, c28.w
mul oT0.xy, v2, c30.w
end
pixelshader PS
ps_2_0
def c0, 0, 0, 0, 1
dcl v0
dcl v1
dcl t0.xy
dcl t1
dcl t2
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texldp r1, t1, s1
mul r2, v0, r1.x
add r2, r2, v1
mul r0.xyz, r0, r2
lrp r0.xyz, t2.x, c1, r0
mov r0.w, c0.w
mov oC0, r0
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
  vsfloat 24 gDirectionalLightDir[0] gDirectionalLightDiffuse[0] gAmbientColour gDistanceFogData0 gDistanceFogColour
  psfloat 1 gDistanceFogColour
  pstextures 0 t_base Wrap 1 gDeferredShadowTexture Clamp
end
