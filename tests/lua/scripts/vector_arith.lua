-- The arithmetic table: numbers, vectors, converted strings and metamethods.
local function errmsg(f)
  local ok, msg = pcall(f)
  assert(not ok, "expected an error")
  return msg
end

local cases = {
  {function() return fv2(1, 2) * 3 end, "(3,6)"},
  {function() return 3 * fv2(1, 2) end, "(3,6)"},
  {function() return fv2(1, 2) * fv2(3, 4) end, "11"},
  {function() return fv3(1, 2, 3) * fv3(4, 5, 6) end, "32"},
  {function() return fv3(1, 0, 0) ^ fv3(0, 1, 0) end, "(0,0,1)"},
  {function() return "2" * fv2(1, 1) end, "(2,2)"},
  {function() return fv2(1, 2) + fv2(3, 4) end, "(4,6)"},
  {function() return fv3(1, 2, 3) - fv3(1, 1, 1) end, "(0,1,2)"},
  {function() return fv3(2, 4, 6) / 2 end, "(1,2,3)"},
  -- the reciprocal is taken once, unrounded: 5 * (1/3) rounds as 5/3 does
  {function() return fv3(5, 7, 10) / 3 end, "(1.6666666269302,2.3333332538605,3.3333332538605)"},
  {function() return 2 * fv3(1, 2, 3) end, "(2,4,6)"},
  {function() return fv3(1, 2, 3) * 0.5 end, "(0.5,1,1.5)"},
  {function() return fv3(1, 2, 3) + fv3(0.5, 0.25, 0.125) end, "(1.5,2.25,3.125)"},
  {function() return fv2(5, 5) - fv2(1, 2) end, "(4,3)"},
  {function() return fv2(1, 2) / "2" end, "(0.5,1)"},
  {function() return -fv3(1, -2, 0) end, "(-1,2,-0)"},
  {function() return -fv2(1, 2) end, "(-1,-2)"},
  {function() return 7 % -3 end, "-2"},
  {function() return -7 % 3 end, "2"},
  {function() return 5.5 % 2 end, "1.5"},
  {function() return 2 ^ 0.5 end, "1.4142135381699"},
  {function() local a, b = 2, 0.5 return a ^ b end, "1.4142135381699"},
  {function() return "10" + 1 end, "11"},
  {function() return "0x10" * 1 end, "16"},
  {function() return 16777216 + 1 end, "16777216"},
  {function() local x = 0.1 return x end, "0.10000000149012"},
  {function() local a = 1 return a / 0 end, "inf"},
}
for i, c in ipairs(cases) do
  local got = tostring(c[1]())
  assert(got == c[2], "case " .. i .. ": got " .. got .. ", expected " .. c[2])
end

-- combinations that fall through to the metamethod lookup and fail
local fails = {
  {function() return 3 / fv2(1, 1) end, "vector2"},
  {function() return fv2(1, 1) + fv3(1, 1, 1) end, "vector2"},
  {function() return fv3(1, 1, 1) - fv2(1, 1) end, "vector3"},
  {function() return 1 - fv3(1, 1, 1) end, "vector3"},
  {function() return fv3(1, 1, 1) * true end, "vector3"},
  {function() return true * fv3(1, 1, 1) end, "boolean"},
  {function() return fv2(1, 1) ^ fv2(1, 1) end, "vector2"},
  {function() return fv2(1, 1) % fv2(1, 1) end, "vector2"},
  {function() return fv3(1, 1, 1) / fv3(1, 1, 1) end, "vector3"},
  {function() return fv2(1, 1) + 1 end, "vector2"},
  {function() return true + 1 end, "boolean"},
  {function() return "abc" + 1 end, "string"},
}
for i, c in ipairs(fails) do
  local m = errmsg(c[1])
  assert(m:find("attempt to perform arithmetic on") and m:find(c[2]), "fail case " .. i .. ": " .. m)
end
local v = fv2(1, 1)
local m = errmsg(function() return v + {} end)
assert(m:find("attempt to perform arithmetic on upvalue 'v' %(a vector2 value%)"), m)
m = errmsg(function() local lv = fv2(1, 1) return lv + {} end)
assert(m:find("attempt to perform arithmetic on local 'lv' %(a vector2 value%)"), m)

-- metamethods get the converted operands
local seen
local mt = {__add = function(a, b) seen = b return "added" end, __unm = function(a) return "negated" end}
local t = setmetatable({}, mt)
assert(t + 1 == "added")
assert(("10" + t) == "added" and type(seen) == "table")
local got
mt.__add = function(a, b) got = a return 0 end
local _ = "10" + t
assert(got == 10 and type(got) == "number", "string converted before the handler")
assert(-t == "negated")

-- comparisons: vectors have no order
m = errmsg(function() return fv2(1, 1) < fv3(1, 1, 1) end)
assert(m:find("attempt to compare vector2 with vector3"), m)
m = errmsg(function() return fv2(1, 1) <= fv2(1, 1) end)
assert(m:find("attempt to compare two vector2 values"), m)
m = errmsg(function() return {} < 1 end)
assert(m:find("attempt to compare table with number"), m)

-- concatenation does not turn vectors into text
m = errmsg(function() return "v" .. fv2(1, 1) end)
assert(m:find("attempt to concatenate a vector2 value"), m)
assert(1 .. "" == "1" and 0.1 .. "" == "0.10000000149012")

-- for loops compute in float and convert strings
local n = 0
for i = "1", "3" do n = n + i end
assert(n == 6)
m = errmsg(function() for i = 1, {} do end end)
assert(m:find("'for' limit must be a number"), m)
m = errmsg(function() for i = nil, 1 do end end)
assert(m:find("'for' initial value must be a number"), m)
m = errmsg(function() for i = 1, 2, "x" do end end)
assert(m:find("'for' step must be a number"), m)
local count = 0
for i = 1, 0, -0.25 do count = count + 1 end
assert(count == 5)
