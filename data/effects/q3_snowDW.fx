# The depth pass of the 3D level's snow (archive member "q3_snowDW", the
# pass's "DW" alias of the material "q3_snow"): each flake writes its view
# depth, clip w, into the depth node's R32F target where the flake is, its
# picture's alpha (times the particle's fade) at least one half; the rest
# of its quad is killed. Depth of field then takes a flake for as near as it
# is, and the sky around it for the sky: without the depth a flake over the
# empty sky is blurred into a grey square, with the whole quad's a dark one.
float4x4 gWorldToClipMatrix global
texture t_base
samplerstate Linear
  filter 6
  addressu 2
  addressv 2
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
dcl_color v1
dcl_texcoord v2
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 r1.x, r0, c0
dp4 r1.y, r0, c1
dp4 r1.z, r0, c2
dp4 r1.w, r0, c3
mov oPos, r1
mov oD0, v1
mov oT0, v2
mov oT1, r1.w
end
pixelshader PS
ps_2_0
def c0, -0.5, -0.5, -0.5, -0.5
dcl v0
dcl t0.xy
dcl t1
dcl_2d s0
texld r0, t0, s0
mul r0, r0, v0
add r1, r0.wwww, c0
texkill r1
mov oC0, t1.x
end
technique main
  blend Opaque
  depthstencil Depth
  raster NoCull
  shaders VS PS
  vsfloat 0 gWorldToClipMatrix
  pstextures 0 t_base Linear
end
