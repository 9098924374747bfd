# The same material's effect for the high-precision pass, told apart by its values.
texture t_detail
float4 c_tint = 0 0 0 0
float c_alpha = 1
technique T
  alpharef 2
end
