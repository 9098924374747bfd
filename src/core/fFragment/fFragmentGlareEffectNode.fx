# The second glare effect: the glare binding loads and keeps it.
# "FilterDarkAreas": max(colour - c_glareThreshold, 0) x
# c_glareThresholdScale; "BlurBufferH" and "BlurBufferV": the sum of seven
# taps of c_glareTexture at c_7x7samplesOffsets[i].xy (horizontal) or .zw
# (vertical) over weightsSum; "CombineGlare": the screen at
# c_originalColourSaturation and c_originalColourIntensity plus the glare at
# c_glareSaturation and c_glareIntensity (saturation: from luminance to
# colour).
texture c_screenTexture
texture c_glareTexture
float4 c_addUV = 0 0 0 0
float weightsSum = 7
float4 c_7x7samplesOffsets[7]
float c_glareThreshold = 0.8
float c_glareThresholdScale = 1
float c_glareIntensity = 1
float c_originalColourIntensity = 1
float c_glareSaturation = 1
float c_originalColourSaturation = 1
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
pixelshader PSFilter
ps_2_0
def c7, 0, 0, 0, 0
dcl t0.xy
dcl_2d s0
add r1.xy, t0, c2
texld r0, r1, s0
sub r0, r0, c0.x
max r0, r0, c7
mul r0, r0, c1.x
mov oC0, r0
end
pixelshader PSBlurH
ps_2_0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c1.xy
texld r0, r0, s0
mov r1, r0
add r0.xy, t0, c2.xy
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c3.xy
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c4.xy
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c5.xy
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c6.xy
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c7.xy
texld r0, r0, s0
add r1, r1, r0
rcp r2.x, c0.x
mul r1, r1, r2.x
mov oC0, r1
end
pixelshader PSBlurV
ps_2_0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c1.zw
texld r0, r0, s0
mov r1, r0
add r0.xy, t0, c2.zw
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c3.zw
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c4.zw
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c5.zw
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c6.zw
texld r0, r0, s0
add r1, r1, r0
add r0.xy, t0, c7.zw
texld r0, r0, s0
add r1, r1, r0
rcp r2.x, c0.x
mul r1, r1, r2.x
mov oC0, r1
end
pixelshader PSCombine
ps_2_0
def c7, 0.3, 0.59, 0.11, 0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
dp3 r2.x, r0, c7
lrp r3.xyz, c3.x, r0, r2.x
mul r3.xyz, r3, c1.x
dp3 r2.y, r1, c7
lrp r4.xyz, c2.x, r1, r2.y
mad r3.xyz, r4, c0.x, r3
mov r3.w, r0.w
mov oC0, r3
end
technique FilterDarkAreas
  shaders VSFullScreen PSFilter
  psfloat 0 c_glareThreshold c_glareThresholdScale c_addUV
  pstextures 0 c_screenTexture LinearClamp
end
technique BlurBufferH
  shaders VSFullScreen PSBlurH
  psfloat 0 weightsSum c_7x7samplesOffsets
  pstextures 0 c_glareTexture LinearClamp
end
technique BlurBufferV
  shaders VSFullScreen PSBlurV
  psfloat 0 weightsSum c_7x7samplesOffsets
  pstextures 0 c_glareTexture LinearClamp
end
technique CombineGlare
  shaders VSFullScreen PSCombine
  psfloat 0 c_glareIntensity c_originalColourIntensity c_glareSaturation c_originalColourSaturation
  pstextures 0 c_screenTexture PointClamp 1 c_glareTexture LinearClamp
end
