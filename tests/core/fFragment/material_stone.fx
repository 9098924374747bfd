# A material effect of the main pass: a texture and two values a material sets.
texture t_detail
float4 c_tint = 0 0 0 0
float c_alpha = 0
technique T
  alpharef 1
end
