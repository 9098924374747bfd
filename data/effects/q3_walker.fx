# The players' walker (archive member "q3_walker"): its skinned body and the
# rigid hat, textured and lit by the first sun and the ambient colour. The
# model stage hands normals packed in bytes, unpacked with object register
# c0 (n = b * c0.z + c0.w); the object's world-to-clip rows are c8-c11 and
# its world columns c17-c19; our own constants start at c24.
texture t_base
float4 gDirectionalLightDir[4] global
float4 gDirectionalLightDiffuse[4] global
float3 gAmbientColour global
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
def c30, 0, 1, 0, 0
mov r0.xyz, v0
mov r0.w, c30.y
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
dp3 r4.x, r2, -c24
max r4.x, r4.x, c30.x
mul oD0, c25, r4.x
mov oD1, c26
mov oT0.xy, v2
end
pixelshader PS
ps_2_0
def c0, 0, 0, 0, 1
dcl v0
dcl v1
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
add r1, v0, v1
mul r0.xyz, r0, r1
mov r0.w, c0.w
mov oC0, r0
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
  vsfloat 24 gDirectionalLightDir[0] gDirectionalLightDiffuse[0] gAmbientColour
  pstextures 0 t_base Clamp
end
