# The global include of the kit_effects() build test's archive.
include
float4x4 gWorldViewProj global
float4 gTime global = 0 0 0 1
technique main
  vsfloat 0 gWorldViewProj
end
