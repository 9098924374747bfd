# Glyph drawing on the GPU: clip-space positions with a colour whose four
# bytes hold the coverage; the module sets the page's write mask after the
# pass, so only that page's channel changes.
vertexshader VS
vs_2_0
dcl_position v0
dcl_color v1
def c0, 0, 0, 0, 1
mov r0, v0
mov r0.zw, c0.zw
mov oPos, r0
mov oD0, v1
end
pixelshader PS
ps_2_0
dcl v0
mov oC0, v0
end
rasterstate NoCull
  cull 0
end
technique Glyph
  raster NoCull
  shaders VS PS
end
