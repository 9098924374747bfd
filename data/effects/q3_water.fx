# The 3D level's water (archive member "q3_water", the materials
# "WaterTile" and "WaterBody"): world-space vertices (position, the normal
# packed as colour 0, the colour as colour 1, texcoord) through the view's
# world-to-clip rows (c8-c11 while a scene stage draws), the texture times
# the vertex colour, alpha blended over the scene with the depth tested
# but not written. The texcoords of the water's meshes span a small part of
# the picture; they are stretched sixteen times.
texture t_base
samplerstate Wrap
  filter 6
  addressu 0
  addressv 0
  maxmip 0
end
blendstate Alpha
  blend0 true
  srccolour 4
  destcolour 5
  srcalpha 1
  destalpha 5
end
depthstencilstate TestOnly
  depth true
  depthwrite false
  depthfunc 3
end
rasterstate NoCull
  cull 0
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_color1 v1
dcl_texcoord v2
def c30, 16, 16, 0, 1
dp4 oPos.x, v0, c8
dp4 oPos.y, v0, c9
dp4 oPos.z, v0, c10
dp4 oPos.w, v0, c11
mov oD0, v1
mul oT0.xy, v2, c30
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
technique main
  blend Alpha
  depthstencil TestOnly
  raster NoCull
  shaders VS PS
  pstextures 0 t_base Wrap
end
