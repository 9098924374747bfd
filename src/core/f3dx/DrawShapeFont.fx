# The shape drawer's text: the glyph atlas holds coverage (with one page, in
# every channel), read with point sampling; the vertex colour times that
# coverage is blended as premultiplied colour, so white text on black leaves
# exactly the coverage. c_transform's rows are the clip x, y, z and w rows.
float4x4 c_transform = 1 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1
texture t_font
samplerstate Texel
  filter 0
  addressu 2
  addressv 2
  maxmip 0
end
blendstate Premultiplied
  blend0 true
  srccolour 1
  destcolour 5
  srcalpha 1
  destalpha 5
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
dp4 oPos.x, r0, c0
dp4 oPos.y, r0, c1
dp4 oPos.z, r0, c2
dp4 oPos.w, r0, c3
mov oD0, v1
mov oT0, v2
end
pixelshader PS
ps_2_0
dcl v0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mul r1, v0, r0
mov oC0, r1
end
technique Font
  blend Premultiplied
  raster NoCull
  shaders VS PS
  vsfloat 0 c_transform
  pstextures 0 t_font Texel
end
