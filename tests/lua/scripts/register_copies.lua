-- Values of every kind moved between registers and returned as a single
-- result keep their type and every bit: signed zeros, NaN, the extremes of
-- the float range, all components of a vector and none of another's; and
-- constant operands are found at every constant index.
local function id(x) return x end
local function moved(x) local y = x; return y end

local zero = 0
local negzero = -zero
local nan = 0 / 0
local cases = {
  {1.5, "1.5"}, {-3, "-3"}, {3.4028234e38, "3.4028235e+38"}, {1.1754944e-38, "1.1754944e-38"},
  {"text", "text"}, {true, "true"}, {false, "false"},
}
for _, c in ipairs(cases) do
  for _, f in ipairs({id, moved}) do
    local v = f(c[1])
    assert(type(v) == type(c[1]) and v == c[1], c[2])
    if type(v) == "number" then assert(string.format("%.8g", v) == c[2], c[2]) end
  end
end
assert(id(nil) == nil and moved(nil) == nil)
for _, f in ipairs({id, moved}) do
  assert(1 / f(negzero) == -1 / 0, "negative zero keeps its sign")
  local n = f(nan)
  assert(n ~= n, "NaN stays NaN")
  local t = {}
  assert(f(t) == t and f(id) == id, "tables and functions keep their identity")
end

-- vectors: a copy has all components, and changing it leaves the original alone
local a3 = fv3(1, -2, 3.25)
local b3 = moved(a3)
fv3_setx(b3, 9)
assert(fv3_getx(a3) == 1 and fv3_gety(a3) == -2 and fv3_getz(a3) == 3.25)
assert(fv3_getx(b3) == 9 and fv3_gety(b3) == -2 and fv3_getz(b3) == 3.25)
local r3 = id(a3 + fv3(0, 0, 1))
assert(type(r3) == "vector3" and r3 == fv3(1, -2, 4.25))
local a2 = fv2(0.5, -0.25)
local b2 = id(a2 * 2)
assert(type(b2) == "vector2" and b2 == fv2(1, -0.5) and a2 == fv2(0.5, -0.25))
assert(moved(fv2(1, 2)) == fv2(1, 2) and moved(fv3(1, 2, 3)) ~= fv3(1, 2, 4))
-- a vector2 moved over a register that held a vector3 is still a vector2
local slot = fv3(7, 8, 9)
slot = moved(fv2(7, 8))
assert(type(slot) == "vector2" and slot == fv2(7, 8))

-- constant operands at the first and the last index an operand can name
-- (0 and 127), and constants past it, which are loaded into a register first
local src = {"local x = ...\nlocal t = {"}
for n = 1, 126 do src[#src + 1] = ("%d.5,"):format(n) end
src[#src + 1] = "}\nreturn x - 0.25, 0.75 - x, x * 1000.5, x / 2.5, x + 1.5, t[126]"
local f = assert(loadstring(table.concat(src)))
local d1, d2, d3, d4, d5, k = f(2)
assert(d1 == 1.75 and d2 == -1.25 and d3 == 2001 and d4 == 0.8 and d5 == 3.5 and k == 126.5)
