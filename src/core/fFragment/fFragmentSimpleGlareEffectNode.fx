# The glare scene node's effect. Every technique draws the full-screen
# triangle. "ApplyGlareFirstPass": the bright part of c_screenTexture,
# max(colour - c_glareSourceThreshold, 0), sampled bilinearly into the small
# buffer; "ApplyGlarePass": c_illumTexture blurred by four weighted pairs of
# taps, each pair at c_textureOffsets[i].xy and .zw weighted by
# c_textureWeights[i]; "BlendGlareAndScreenBuffers": the screen plus
# c_glareTexture x c_glareBrightness x c_glareColour, limited to
# c_fullBrightness; "QuickCopy" copies the screen.
texture c_screenTexture
texture c_illumTexture
texture c_glareTexture
float c_glareSourceThreshold = 0
float c_glareBrightness = 0
float3 c_glareColour = 1 1 1
float c_fullBrightness = 2
float4 c_textureWeights[4]
float4 c_textureOffsets[4]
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
pixelshader PSFirst
ps_2_0
def c7, 0, 0, 0, 0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
sub r0, r0, c0.x
max r0, r0, c7
mov oC0, r0
end
pixelshader PSGlare
ps_2_0
dcl t0.xy
dcl_2d s0
add r0.xy, t0, c4
texld r0, r0, s0
add r1.xy, t0, c4.zw
texld r1, r1, s0
add r0, r0, r1
mul r2, r0, c0
add r0.xy, t0, c5
texld r0, r0, s0
add r1.xy, t0, c5.zw
texld r1, r1, s0
add r0, r0, r1
mad r2, r0, c1, r2
add r0.xy, t0, c6
texld r0, r0, s0
add r1.xy, t0, c6.zw
texld r1, r1, s0
add r0, r0, r1
mad r2, r0, c2, r2
add r0.xy, t0, c7
texld r0, r0, s0
add r1.xy, t0, c7.zw
texld r1, r1, s0
add r0, r0, r1
mad r2, r0, c3, r2
mov oC0, r2
end
pixelshader PSBlend
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
texld r0, t0, s0
texld r1, t0, s1
mul r1.xyz, r1, c0.x
mul r1.xyz, r1, c1
add r2.xyz, r0, r1
min r2.xyz, r2, c2.x
mov r2.w, r0.w
mov oC0, r2
end
pixelshader PSCopy
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
technique ApplyGlareFirstPass
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSFirst
  psfloat 0 c_glareSourceThreshold
  pstextures 0 c_screenTexture LinearClamp
end
technique ApplyGlarePass
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSGlare
  psfloat 0 c_textureWeights c_textureOffsets
  pstextures 0 c_illumTexture LinearClamp
end
technique BlendGlareAndScreenBuffers
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSBlend
  psfloat 0 c_glareBrightness c_glareColour c_fullBrightness
  pstextures 0 c_screenTexture PointClamp 1 c_glareTexture LinearClamp
end
technique QuickCopy
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSCopy
  pstextures 0 c_screenTexture PointClamp
end
