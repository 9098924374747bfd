# The copy node's effect: the target samples its source at
# texcoord x c_srcUVOffsets.zw + c_srcUVOffsets.xy, bilinear, so a target of
# another size than its source scales the image.
texture c_srcTexture
float4 c_srcUVOffsets = 0 0 1 1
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
vertexshader VSUpscale
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mad oT0.xy, v1.xy, c0.zw, c0.xy
end
pixelshader PSUpscale
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
technique -
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VSUpscale PSUpscale
  vsfloat 0 c_srcUVOffsets
  pstextures 0 c_srcTexture LinearClamp
end
