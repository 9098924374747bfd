# The full-screen utilities' effect. Every technique draws the full-screen
# triangle: position is already in clip space, texcoord runs 0..1 across the
# target. Techniques by index: 0 fill with c_clearColour; 1 copy texel for
# texel (point filter); 2 copy through the caller's c_srcSampler; 3 each
# output channel is the dot product of the source colour with c_dotR, c_dotG,
# c_dotB, c_dotA; 4 scaled copy (bilinear); 5 add the source to the target.
texture c_srcTexture
sampler c_srcSampler
float4 c_clearColour = 0 0 0 0
float4 c_dotR = 1 0 0 0
float4 c_dotG = 0 1 0 0
float4 c_dotB = 0 0 1 0
float4 c_dotA = 0 0 0 1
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
blendstate Add
  blend0 1
  srccolour 1
  destcolour 1
  srcalpha 1
  destalpha 1
end
vertexshader VSFullScreen
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0.xy, v1.xy
end
pixelshader PSColour
ps_2_0
mov oC0, c0
end
pixelshader PSCopy
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
pixelshader PSDot
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
dp4 r1.x, r0, c0
dp4 r1.y, r0, c1
dp4 r1.z, r0, c2
dp4 r1.w, r0, c3
mov oC0, r1
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSColour
  psfloat 0 c_clearColour
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSCopy
  pstextures 0 c_srcTexture PointClamp
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSCopy
  pstextures 0 c_srcTexture c_srcSampler
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSDot
  psfloat 0 c_dotR c_dotG c_dotB c_dotA
  pstextures 0 c_srcTexture PointClamp
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSFullScreen PSCopy
  pstextures 0 c_srcTexture LinearClamp
end
technique -
  depthstencil NoDepth
  raster NoCull
  blend Add
  shaders VSFullScreen PSCopy
  pstextures 0 c_srcTexture PointClamp
end
