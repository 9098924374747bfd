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
# Full-screen triangle; texture coordinates move half a destination texel so
# every pixel samples the middle of its four source texels.
vertexshader VSLevel
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
rcp r0.x, c0.x
rcp r0.y, c0.y
mul r0.xy, r0.xy, c1.xx
add oT0.xy, v1.xy, r0.xy
end
pixelshader PSMip
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
# Bleed: the averaged colour divided by its averaged coverage, so colour
# spreads from covered texels into uncovered ones while alpha still averages.
pixelshader PSMipBleed
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
max r1.x, r0.w, c0.x
rcp r1.x, r1.x
mul r2.xyz, r0.xyz, r1.xxx
mov r2.w, r0.w
mov oC0, r2
end
float c_half = 0.5
float c_tiny = 0.00390625
technique GenerateMip
  shaders VSLevel PSMip
  vsfloat 0 c_screenSizes c_half
  pstextures 0 c_srcBlendTexture SourceLevel
end
technique GenerateMipBleed
  shaders VSLevel PSMipBleed
  vsfloat 0 c_screenSizes c_half
  psfloat 0 c_tiny
  pstextures 0 c_srcBlendTexture SourceLevel
end
