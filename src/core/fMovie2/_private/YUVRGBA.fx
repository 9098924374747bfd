# The movie player's conversion of three one-byte planes (Y full size, U and V
# half size) to RGBA: studio-range BT.601, chroma filtered bilinearly.
texture t_Y
texture t_U
texture t_V
samplerstate Planes
  filter 6
  addressu 2
  addressv 2
  addressw 2
  maxmip 0
end
blendstate Opaque
  writemask0 15
end
depthstencilstate NoDepth
  depth false
  depthwrite false
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0, v1
end
pixelshader PS
ps_2_0
def c0, 1.164383, 0.062745, 0.501961, 1
def c1, 1.596027, -0.812968, 0, 0
def c2, 0, -0.391762, 2.017232, 0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s2
texld r0, t0, s0
texld r1, t0, s1
texld r2, t0, s2
add r0.x, r0.x, -c0.y
mul r3.xyz, r0.x, c0.x
add r2.x, r2.x, -c0.z
mad r3.xyz, r2.x, c1, r3
add r1.x, r1.x, -c0.z
mad r3.xyz, r1.x, c2, r3
mov r3.w, c0.w
mov oC0, r3
end
technique main
  blend Opaque
  depthstencil NoDepth
  raster NoCull
  shaders VS PS
  pstextures 0 t_Y Planes 1 t_U Planes 2 t_V Planes
end
