# An effect a material without textures or values draws with.
float4 c_tint = 1 1 1 1
float c_alpha = 0.5
technique A
  alpharef 3
end
technique B
  alpharef 4
end
