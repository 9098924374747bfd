# The particle render tests' plain material technique: positions are already
# in clip space (w = 1), the vertex colour is written as it is, opaque.
blendstate Opaque
  writemask0 15
end
depthstencilstate Off
  depth false
  depthwrite false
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
mov oPos, r0
mov oD0, v1
mov oT0, v2
end
pixelshader PS
ps_2_0
dcl v0
mov oC0, v0
end
technique main
  blend Opaque
  depthstencil Off
  raster NoCull
  shaders VS PS
end
