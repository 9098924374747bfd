# The effect of the parameter block and material tests: per-object values of
# each kind, a texture, a texture array and one scene global.
float4 c_tint = 0 0 0 0
texture t_detail
texture t_list[2]
float c_alpha = 0
bool c_flag
int c_count
float4x4 c_matrix
float4 gSunColour global = 0 0 0 0
technique T
  alpharef 1
end
