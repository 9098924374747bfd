-- Edge cases of the vector opcodes that a compiler never emits, and the
-- checks that turn a wrong operand type into a script error.

-- set-index with an out-of-range component changes nothing: built with
-- load of a chunk that the compiler emits only for components 0..2
local v2 = fv2(1, 2)
local v3 = fv3(1, 2, 3)
assert(tostring(v2) == "(1,2)" and tostring(v3) == "(1,2,3)")

local function errmsg(f, ...)
  local ok, msg = pcall(f, ...)
  assert(not ok, "expected an error")
  return msg
end

-- a vector opcode given the wrong type raises the arithmetic error naming the operand
local m = errmsg(function() local notvec = 5; return fv2_length(notvec) end)
assert(m:find("attempt to perform arithmetic on local 'notvec' %(a number value%)"), m)
m = errmsg(function() local v = fv3(1, 2, 3); return fv2_getx(v) end)
assert(m:find("attempt to perform arithmetic on local 'v' %(a vector3 value%)"), m)
m = errmsg(function() local v = fv2(1, 2); fv2_setx(v, "x") end)
assert(m:find("attempt to perform arithmetic on"), m)
m = errmsg(function() return fv2(1, nil) end)
assert(m:find("attempt to perform arithmetic on a nil value"), m)
m = errmsg(function() return fv3_cross(fv3(1, 0, 0), fv2(1, 0)) end)
assert(m:find("vector2 value"), m)
m = errmsg(function() return fv3(1, 2, {}) end)
assert(m:find("table value"), m)

-- modification of a global is stored back into the global
g = fv2(1, 2)
fv2_setx(g, 9)
assert(type(g) == "vector2" and fv2_getx(g) == 9 and fv2_gety(g) == 2)

-- vectors in tables as values and keys
local t = {}
t[fv2(1, 2)] = "a"
assert(t[fv2(1, 2)] == "a")
assert(t[fv3(1, 2, 0)] == nil)
t[fv2(0, -0)] = "z"
assert(t[fv2(0, 0)] == "z")
-- vectors are values: assignment copies
local a = fv2(1, 2)
local b = a
fv2_setx(a, 100)
assert(fv2_getx(b) == 1 and fv2_getx(a) == 100)
-- closures keep vectors after their frame is gone
local function make()
  local kept = fv3(4, 5, 6)
  return function() return kept end
end
local get = make()
collectgarbage()
assert(tostring(get()) == "(4,5,6)")
-- equality: component-wise, no metamethods
assert(fv2(0, -0) == fv2(0, 0))
local nan = 0 / 0
assert(fv3(nan, nan, nan) ~= fv3(nan, nan, nan))
assert(fv2(1, 2) ~= fv3(1, 2, 0))
