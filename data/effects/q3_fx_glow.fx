# The 3D level's glowing models (archive member "q3_fx_glow"): unlit, the
# texture times a bright tint, so the bloom post node picks them out. The
# object's world-to-clip rows are the draw context's c8-c11.
texture t_base
float4 gGlow = 1 0.8 0.3 1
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
dcl_texcoord v1
def c30, 0, 0, 0, 1
mov r0.xyz, v0
mov r0.w, c30.w
dp4 oPos.x, r0, c8
dp4 oPos.y, r0, c9
dp4 oPos.z, r0, c10
dp4 oPos.w, r0, c11
mov oT0.xy, v1
end
pixelshader PS
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r0, r0, c0
mov oC0, r0
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
  psfloat 0 gGlow
  pstextures 0 t_base Wrap
end
