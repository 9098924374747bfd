# The depth-of-field effect of the camera node. Every technique draws the
# full-screen triangle. Weights: near = saturate(2 (z near scale + near
# offset)) from c_dofScaleOffsets (x, z), far = saturate(2 (z far scale + far
# offset)) from (y, w). "QuaterDownsample": four bilinear taps of the scene
# colour one texel (c_texelSize) around the pixel, alpha the near weight of
# the scene depth; "Downsample": the same four taps of c_dofTexture;
# "Blur": four taps 1.5 texels out, alpha saturate(4 (a x + y)) of the first
# c_depthWeightScaleOffsets row; "NearBlur": that blur of c_dofTexture,
# taking c_halfDofTexture where its alpha weight says so; "Blend": the scene
# towards c_farDofTexture by the far weight, then towards c_nearDofTexture by
# its alpha x c_sharpenScaleOffset.x + .y; "BlendNear" and "BlendFar" one of
# the two; "Disabled" copies the scene colour.
texture c_colourTexture
texture c_depthTexture
texture c_dofTexture
texture c_halfDofTexture
texture c_nearDofTexture
texture c_farDofTexture
float4 c_dofScaleOffsets = 0 0 0 0
float4 c_depthWeightScaleOffsets[3]
float4 c_sharpenScaleOffset = 1.2599 0 0 0
float4 c_texelSize = 0 0 0 0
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
vertexshader VSFullScreen
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0.xy, v1.xy
end
pixelshader PSQuarter
ps_2_0
def c7, 0.25, 2, 0, 1
dcl t0.xy
dcl_2d s0
dcl_2d s1
add r0.xy, t0, c0
sub r1.xy, t0, c0
mov r2.x, r0.x
mov r2.y, r1.y
mov r3.x, r1.x
mov r3.y, r0.y
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
add r4, r4, r5
add r4, r4, r6
add r4, r4, r7
mul r4, r4, c7.x
texld r8, t0, s1
mad r9.x, r8.x, c1.x, c1.z
mul_sat r4.w, r9.x, c7.y
mov oC0, r4
end
pixelshader PSDown
ps_2_0
def c7, 0.25, 2, 0, 1
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c0
sub r1.xy, t0, c0
mov r2.x, r0.x
mov r2.y, r1.y
mov r3.x, r1.x
mov r3.y, r0.y
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
add r4, r4, r5
add r4, r4, r6
add r4, r4, r7
mul r4, r4, c7.x
mov oC0, r4
end
pixelshader PSBlur
ps_2_0
def c7, 0.25, 1.5, 4, 1
dcl t0.xy
dcl_2d s0
mul r8.xy, c0, c7.y
add r0.xy, t0, r8
sub r1.xy, t0, r8
mov r2.x, r0.x
mov r2.y, r1.y
mov r3.x, r1.x
mov r3.y, r0.y
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
add r4, r4, r5
add r4, r4, r6
add r4, r4, r7
mul r4, r4, c7.x
mad r9.x, r4.w, c1.x, c1.y
mul_sat r4.w, r9.x, c7.z
mov oC0, r4
end
pixelshader PSNearBlur
ps_2_0
def c7, 0.25, 1.5, 4, 1
dcl t0.xy
dcl_2d s0
dcl_2d s1
mul r8.xy, c0, c7.y
add r0.xy, t0, r8
sub r1.xy, t0, r8
mov r2.x, r0.x
mov r2.y, r1.y
mov r3.x, r1.x
mov r3.y, r0.y
texld r4, r0, s0
texld r5, r1, s0
texld r6, r2, s0
texld r7, r3, s0
add r4, r4, r5
add r4, r4, r6
add r4, r4, r7
mul r4, r4, c7.x
texld r10, t0, s1
mad r9.x, r10.w, c1.x, c1.y
mul_sat r9.x, r9.x, c7.z
lrp r11, r9.x, r10, r4
max r11.w, r4.w, r10.w
mov oC0, r11
end
pixelshader PSBlend
ps_2_0
def c7, 2, 1, 0, 0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s2
dcl_2d s3
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
texld r3, t0, s3
mad r4.x, r1.x, c1.y, c1.w
mul_sat r4.x, r4.x, c7.x
lrp r5, r4.x, r3, r0
mad_sat r4.y, r2.w, c2.x, c2.y
lrp r6, r4.y, r2, r5
mov r6.w, c7.y
mov oC0, r6
end
pixelshader PSBlendNear
ps_2_0
def c7, 2, 1, 0, 0
dcl t0.xy
dcl_2d s0
dcl_2d s2
texld r0, t0, s0
texld r2, t0, s2
mad_sat r4.y, r2.w, c2.x, c2.y
lrp r6, r4.y, r2, r0
mov r6.w, c7.y
mov oC0, r6
end
pixelshader PSBlendFar
ps_2_0
def c7, 2, 1, 0, 0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s3
texld r0, t0, s0
texld r1, t0, s1
texld r3, t0, s3
mad r4.x, r1.x, c1.y, c1.w
mul_sat r4.x, r4.x, c7.x
lrp r5, r4.x, r3, r0
mov r5.w, c7.y
mov oC0, r5
end
pixelshader PSCopy
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
technique QuaterDownsample
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSQuarter
  psfloat 0 c_texelSize c_dofScaleOffsets
  pstextures 0 c_colourTexture LinearClamp 1 c_depthTexture PointClamp
end
technique Downsample
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSDown
  psfloat 0 c_texelSize
  pstextures 0 c_dofTexture LinearClamp
end
technique Blur
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSBlur
  psfloat 0 c_texelSize c_depthWeightScaleOffsets[0]
  pstextures 0 c_dofTexture LinearClamp
end
technique NearBlur
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSNearBlur
  psfloat 0 c_texelSize c_depthWeightScaleOffsets[0]
  pstextures 0 c_dofTexture LinearClamp 1 c_halfDofTexture LinearClamp
end
technique Blend
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSBlend
  psfloat 0 c_texelSize c_dofScaleOffsets c_sharpenScaleOffset
  pstextures 0 c_colourTexture PointClamp 1 c_depthTexture PointClamp 2 c_nearDofTexture LinearClamp 3 c_farDofTexture LinearClamp
end
technique BlendNear
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSBlendNear
  psfloat 0 c_texelSize c_dofScaleOffsets c_sharpenScaleOffset
  pstextures 0 c_colourTexture PointClamp 2 c_nearDofTexture LinearClamp
end
technique BlendFar
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSBlendFar
  psfloat 0 c_texelSize c_dofScaleOffsets
  pstextures 0 c_colourTexture PointClamp 1 c_depthTexture PointClamp 3 c_farDofTexture LinearClamp
end
technique Disabled
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSCopy
  pstextures 0 c_colourTexture PointClamp
end
