# The 3D level's lit, textured models (archive member "q3_model"), as
# "q3_ground" lights the ground: position, the normal packed in four
# bytes (each b / 127 - 1), texcoord once across the picture.
# The object's world-to-clip rows are the draw context's c8-c11 and its
# world columns c17-c19; our own constants start at c24, above the
# context's registers. The light set's first directional light, warmed,
# and the ambient colour light it. Models cast the sun's shadow ("q3_modelSW")
# but take none: the maps' small bias would shade their own lit faces.
# The light set's first point light (the spot array's element 0, its
# position relative to the camera like the world columns) adds its colour
# by its falloff, full up to its full-intensity radius and none beyond its
# range, on top of the ambient colour, outside the sun's shadow.
# Distance fog blends in its colour from its near to its far distance
# (view depth), up to its alpha.
texture t_base
float4 gDirectionalLightDir[4] global
float4 gDirectionalLightDiffuse[4] global
float3 gAmbientColour global
float4 gSpotLightPos[8] global
float4 gSpotLightDiffuse[8] global
float4 gSpotLightData[8] global
float4 gDistanceFogData0 global
float4 gDistanceFogColour global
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
def c30, 0.5, 0, 1, 4
def c31, 0.6, 0.55, 0.42, 0
def c29, 2.007874, -1, 1, 0
dp4 r0.x, v0, c8
dp4 r0.y, v0, c9
dp4 r0.z, v0, c10
dp4 r0.w, v0, c11
mov oPos, r0
mad r6.xyz, v1, c29.x, c29.y
dp3 r2.x, r6, c17
dp3 r2.y, r6, c18
dp3 r2.z, r6, c19
dp3 r3.x, r2, r2
rsq r3.x, r3.x
mul r2.xyz, r2, r3.x
dp3 r4.x, r2, -c24
max r4.x, r4.x, c30.y
add r5, c25, c31
mul oD0, r5, r4.x
dp4 r9.x, v0, c17
dp4 r9.y, v0, c18
dp4 r9.z, v0, c19
add r9.xyz, c40, -r9
dp3 r10.x, r9, r9
rsq r10.y, r10.x
mul r9.xyz, r9, r10.y
dp3 r10.z, r2, r9
max r10.z, r10.z, c30.y
mad r10.w, c42.z, r10.y, c42.w
max r10.w, r10.w, c30.y
min r10.w, r10.w, c30.z
mul r10.z, r10.z, r10.w
mad oD1, c41, r10.z, c26
add r7.x, r0.w, -c27.x
add r7.y, c27.y, -c27.x
rcp r7.y, r7.y
mul r7.x, r7.x, r7.y
max r7.x, r7.x, c30.y
min r7.x, r7.x, c30.z
mul oT2, r7.x, c28.w
mov oT0.xy, v2
end
pixelshader PS
ps_2_0
def c0, 0, 0, 0, 1
dcl v0
dcl v1
dcl t0.xy
dcl t2
dcl_2d s0
texld r0, t0, s0
mov r2, v0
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
  vsfloat 40 gSpotLightPos[0] gSpotLightDiffuse[0] gSpotLightData[0]
  psfloat 1 gDistanceFogColour
  pstextures 0 t_base Wrap
end
