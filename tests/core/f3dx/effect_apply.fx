# The effect of the application tests: a constant-colour pass and a textured
# pass, state objects over instance and shared values, a texture array, and a
# variant selection on an instance and a shared key.
float4 c_colour = 0.25 0.5 0.75 1
int c_func = 5
int c_cull shared = 2
int c_mode = 1
int c_key shared = 3
int c_filter = 0
int c_sfilter shared = 0
texture t_tex
texture t_shared shared
texture t_list[4]
struct Light
  float3 pos
  float range
end
Light c_light
# a name one longer than a technique's
float colours = 0
blendstate B
  alphatest true
  alphafunc c_func
end
rasterstate R
  cull c_cull
end
samplerstate S
  filter c_sfilter
end
samplerstate S2
  filter c_filter
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0, v1
end
pixelshader PSColour
ps_2_0
mov oC0, c0
end
pixelshader PSTex
ps_2_0
dcl t0.xy
dcl_2d s0
texld r0, t0, s0
mov oC0, r0
end
technique colour
  blend B
  raster R
  shaders VS PSColour
  psfloat 0 c_colour
end
technique textured
  shaders VS PSTex
  pstextures 0 t_tex S 1 t_list[3] S 2 t_shared S 3 t_tex S2
end
technique variants
  variant c_mode c_key
  case 2 3
  alpharef 9
  case 1 3
  alpharef 7
  case -1 3
  alpharef 5
end
