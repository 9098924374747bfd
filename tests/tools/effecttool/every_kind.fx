# every parameter kind, state kind and opcode (the effect compiler test)
struct Light
  float3 pos
  float colour[2]
end
bool c_flag = true
int c_mode = 1
float c_scale = 0.5
float2 c_uv = 1 2
float3x3 c_rot = 1 0 0 0 1 0 0 0 1
float4x4 c_world
texture t_tex
sampler c_samp
Light c_lights[2] = 1 2 3 4 5
float4 c_pair[2]
float c_three[3]
int c_ints[2] = 7 8
float4 c_tint shared = 1 1 1 1
int c_key shared = 3
float4 gView global = 0 0 0 1
int gRef global = 9
blendstate B
  alphatest true
  srccolour 5
end
depthstencilstate D
  depthfunc c_mode
end
rasterstate R
  cull 2
end
samplerstate S
  filter c_key
end
vertexshader VS
vs_2_0
dcl_position v0
dcl_texcoord1 v1
mov oPos, v0
end
pixelshader PS
ps_2_0
dcl_2d s3
mov oC0, c0
end
technique main
  blend B
  depthstencil D
  raster R
  alpharef 128
  stencilref c_mode
  blendfactor gRef
  require t_tex
  shaders VS PS
  vstextures 0 t_tex S
  pstextures 3 t_tex c_samp
  vsbool 0 c_flag c_mode>0..2
  vsint 0 c_mode c_scale c_uv c_ints
  vsfloat 0 c_world c_rot c_pair c_three c_mode c_ints gView
  psbool 0 c_mode>1
  psfloat 0 c_scale>0 c_uv skip:16 c_tint c_scale
  variant c_mode c_key
  case 1 3
  alpharef gRef
  case 0 0
  psfloat 1 c_scale
end
