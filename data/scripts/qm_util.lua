-- Helpers the Quillmoor modules share: vector values built from variables
-- (the vector constants take literals only) and their components.
local util = {}

function util.V2(x, y)
  local v = fv2_const(0, 0)
  fv2_setx(v, x)
  fv2_sety(v, y)
  return v
end

function util.V3(x, y, z)
  local v = fv3_const(0, 0, 0)
  fv3_setx(v, x)
  fv3_sety(v, y)
  fv3_setz(v, z)
  return v
end

function util.X(v)
  return fv2_getx(v)
end

function util.Y(v)
  return fv2_gety(v)
end

return util
