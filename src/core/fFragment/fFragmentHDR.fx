# The HDR effect binding's effect. Every technique draws the full-screen
# triangle over c_srcTexture (texcoord 0..1 across the target). By index:
# 0 tone map: source x gHDRParams.x; 1 four-tap box down-sample at
# +-c_uvOffsets.xy; 2 bright pass: max(source - c_ramp.x, 0) x c_ramp.y;
# 3 four-tap weighted blur: taps at +-c_uvOffsets.xy and +-c_uvOffsets.zw
# weighted by c_weights0; 4 glare combine: source + c_srcTexture2 x
# c_hdrGlareScale; 5 weighted sum of the six sources (c_weights0.xyzw,
# c_weights1.xy); 6 mask: source x c_maskScaleData; 7 outline: source +
# c_outlineData x c_enableOutline; "QueryTexture" shows the source as it is.
texture c_srcTexture
texture c_srcTexture2
texture c_srcTexture3
texture c_srcTexture4
texture c_srcTexture5
texture c_srcTexture6
float4 c_uvOffsets = 0 0 0 0
float4 c_ramp = 0 1 0 0
float4 c_weights0 = 0.25 0.25 0.25 0.25
float4 c_weights1 = 0 0 0 0
float4 c_hdrGlareScale = 1 1 1 1
float4 c_maskScaleData = 1 1 1 1
float4 c_outlineData = 0 0 0 0
float c_enableOutline = 0
float4 gHDRParams global = 1 0 0 0
samplerstate PointClamp
  filter 0
  addressu 2
  addressv 2
  maxmip 0
end
samplerstate LinearClamp
  filter 6
  addressu 2
  addressv 2
  maxmip 0
end
vertexshader VSFullScreen
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0.xy, v1.xy
end
pixelshader PSScale
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0.x
mov oC0, r0
end
pixelshader PSFourTaps
ps_2_0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c0.xy
sub r1.xy, t0, c0.xy
add r2.xy, t0, c0.zw
sub r3.xy, t0, c0.zw
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
mul r8, r4, c1.x
mad r8, r5, c1.y, r8
mad r8, r6, c1.z, r8
mad r8, r7, c1.w, r8
mov oC0, r8
end
pixelshader PSBright
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
sub r0, r0, c0.x
max r0, r0, c1
mul r0, r0, c0.y
mov oC0, r0
end
pixelshader PSAddScaled
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
mad r0, r1, c0, r0
mov oC0, r0
end
pixelshader PSSix
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_2d s3
dcl_2d s4
dcl_2d s5
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
texld r3, t0, s3
texld r4, t0, s4
texld r5, t0, s5
mul r6, r0, c0.x
mad r6, r1, c0.y, r6
mad r6, r2, c0.z, r6
mad r6, r3, c0.w, r6
mad r6, r4, c1.x, r6
mad r6, r5, c1.y, r6
mov oC0, r6
end
pixelshader PSMul
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mov oC0, r0
end
pixelshader PSOutline
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mad r0, c0, c1.x, r0
mov oC0, r0
end
pixelshader PSCopy
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
float4 c_zero = 0 0 0 0
float4 c_even = 0.25 0.25 0.25 0.25
technique -
  shaders VSFullScreen PSScale
  psfloat 0 gHDRParams
  pstextures 0 c_srcTexture PointClamp
end
technique -
  shaders VSFullScreen PSFourTaps
  psfloat 0 c_uvOffsets c_even
  pstextures 0 c_srcTexture LinearClamp
end
technique -
  shaders VSFullScreen PSBright
  psfloat 0 c_ramp c_zero
  pstextures 0 c_srcTexture PointClamp
end
technique -
  shaders VSFullScreen PSFourTaps
  psfloat 0 c_uvOffsets c_weights0
  pstextures 0 c_srcTexture LinearClamp
end
technique -
  shaders VSFullScreen PSAddScaled
  psfloat 0 c_hdrGlareScale
  pstextures 0 c_srcTexture PointClamp 1 c_srcTexture2 LinearClamp
end
technique -
  shaders VSFullScreen PSSix
  psfloat 0 c_weights0 c_weights1
  pstextures 0 c_srcTexture PointClamp 1 c_srcTexture2 LinearClamp 2 c_srcTexture3 LinearClamp 3 c_srcTexture4 LinearClamp 4 c_srcTexture5 LinearClamp 5 c_srcTexture6 LinearClamp
end
technique -
  shaders VSFullScreen PSMul
  psfloat 0 c_maskScaleData
  pstextures 0 c_srcTexture PointClamp
end
technique -
  shaders VSFullScreen PSOutline
  psfloat 0 c_outlineData c_enableOutline
  pstextures 0 c_srcTexture PointClamp
end
technique QueryTexture
  shaders VSFullScreen PSCopy
  pstextures 0 c_srcTexture PointClamp
end
