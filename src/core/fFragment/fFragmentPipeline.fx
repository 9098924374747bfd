# The render graph's own effect: mip chains of a node's colour texture. Each
# level is drawn from the level above it with one bilinear tap at the centre
# of the destination texel, which averages the four source texels under it.
texture c_srcDepthTexture
texture c_srcBlendTexture
float4 c_projectionZScale = 1 0 0 0
float4 c_screenSizes = 1 1 0 0
int c_srcMipLevel = 0
# Linear within one level, no mip filter; the most detailed level read is the
# source level.
samplerstate SourceLevel
  filter 6
  addressu 2
  addressv 2
  maxmip 0
  minmip c_srcMipLevel
end
# Point reads of single texels of the source level, for the weighted tap.
samplerstate SourceTexel
  filter 0
  addressu 2
  addressv 2
  maxmip 0
  minmip c_srcMipLevel
end
# Full-screen triangle; texture coordinates move half a destination texel so
# every pixel samples the middle of its four source texels; t1 is the step
# from there to each source texel's centre (a quarter destination texel).
# Every technique names its blend, depth and raster states: a pass that
# named none would inherit whatever the scene's last draw left on the device
# (alpha blending, a depth test, culling) and mix or drop its full-screen
# triangle.
blendstate Opaque
  blend0 false
end
depthstencilstate NoDepth
  depth false
  depthwrite false
end
rasterstate NoCull
  cull 0
end
vertexshader VSLevel
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
rcp r0.x, c0.x
rcp r0.y, c0.y
mul r1.xy, r0.xy, c1.xx
add oT0.xy, v1.xy, r1.xy
mul oT1.xy, r0.xy, c1.yy
end
pixelshader PSMip
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
# Bleed: the four source texels' colours weighted by their coverage, so
# colour spreads from covered texels into uncovered ones; alpha averages.
pixelshader PSMipBleed
ps_2_0
dcl t0.xy
dcl t1.xy
dcl_2d s0
add r0, t0, t1
sub r1, t0, t1
mov r2, r0
mov r2.y, r1.y
mov r3, r1
mov r3.y, r0.y
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
mul r8.xyz, r4, r4.w
mad r8.xyz, r5, r5.w, r8
mad r8.xyz, r6, r6.w, r8
mad r8.xyz, r7, r7.w, r8
add r9.x, r4.w, r5.w
add r9.x, r9.x, r6.w
add r9.x, r9.x, r7.w
max r10.x, r9.x, c0.x
rcp r10.x, r10.x
mul r11.xyz, r8, r10.x
mul r11.w, r9.x, c0.y
mov oC0, r11
end
float2 c_steps = 0.5 0.25
float2 c_bleed = 0.00390625 0.25
technique GenerateMip
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSLevel PSMip
  vsfloat 0 c_screenSizes c_steps
  pstextures 0 c_srcBlendTexture SourceLevel
end
technique GenerateMipBleed
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSLevel PSMipBleed
  vsfloat 0 c_screenSizes c_steps
  psfloat 0 c_bleed
  pstextures 0 c_srcBlendTexture SourceTexel
end
