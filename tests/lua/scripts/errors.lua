-- Runtime error texts: the position prefix and the blame of locals,
-- upvalues, globals, fields and methods.
local function errmsg(f, ...)
  local ok, msg = pcall(f, ...)
  assert(not ok, "expected an error")
  return msg
end
local function expect(msg, text)
  assert(msg:find(text, 1, true), "'" .. msg .. "' lacks '" .. text .. "'")
end

local up = nil
expect(errmsg(function() local loc; return loc.x end), "attempt to index local 'loc' (a nil value)")
expect(errmsg(function() return up.x end), "attempt to index upvalue 'up' (a nil value)")
expect(errmsg(function() return noglobal.x end), "attempt to index global 'noglobal' (a nil value)")
expect(errmsg(function() local t = {} return t.field.x end), "attempt to index field 'field' (a nil value)")
expect(errmsg(function() local t = {} t:method() end), "attempt to call method 'method' (a nil value)")
expect(errmsg(function() nofunc() end), "attempt to call global 'nofunc' (a nil value)")
expect(errmsg(function() local s = "x" return #nil end), "attempt to get length of a nil value")
expect(errmsg(function() local n = 1 return #n end), "attempt to get length of local 'n' (a number value)")
expect(errmsg(function() local v = fv2(1, 2) return v.x end), "attempt to index local 'v' (a vector2 value)")
expect(errmsg(function() local t = {} return t .. "x" end), "attempt to concatenate local 't' (a table value)")
expect(errmsg(function() local a = {} return a + 1 end), "attempt to perform arithmetic on local 'a' (a table value)")
expect(errmsg(function() local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x end),
       "C stack overflow")

-- a value chosen by "and" or "or" comes from either operand: no name is given
aaa, bbb = false, {}
expect(errmsg(function() return (aaa or bbb) + 1 end), "attempt to perform arithmetic on a table value")
expect(errmsg(function() return (bbb and aaa) .. "x" end), "attempt to concatenate a boolean value")
expect(errmsg(function() local t = {y = {}} return (t.x or t.y).z.w end), "attempt to index field 'z' (a nil value)")
expect(errmsg(function() local t = {y = 1} return #(t.x or t.y) end), "attempt to get length of a number value")
expect(errmsg(function() local a, b = false, {} return (a or b) + 1 end),
       "attempt to perform arithmetic on a table value")
aaa, bbb = nil, nil

-- the position prefix
local f = loadstring("local x = nil\nreturn x.y", "=mychunk")
expect(errmsg(f), "mychunk:2: attempt to index local 'x'")
f = loadstring("return nil + 1")
expect(errmsg(f), "[string \"return nil + 1\"]:1:")
-- "@" names keep "..." and the last 152 characters
local long = string.rep("d", 100) .. "/" .. string.rep("e", 100) .. ".lua"
f = loadstring("\n\nerror('boom')", "@" .. long)
local m = errmsg(f)
assert(m == "..." .. long:sub(-152) .. ":3: boom", m)

-- error values other than strings pass unchanged, levels add positions
local t = {}
local ok, e = pcall(error, t)
assert(not ok and e == t)
ok, e = pcall(error, "lvl", 0)
assert(e == "lvl")
ok, e = pcall(error)
assert(e == nil)

-- xpcall handler sees the message; a failing handler gives error in error handling
ok, e = xpcall(function() error("inner") end, function(m) return "handled: " .. m end)
assert(not ok and e:find("handled: .*inner"))
ok, e = xpcall(function() error("inner") end, function(m) error("again") end)
assert(not ok and e == "error in error handling", e)

-- table keys
expect(errmsg(function() local t = {} t[nil] = 1 end), "table index is nil")
expect(errmsg(function() local t = {} t[0 / 0] = 1 end), "table index is NaN")
expect(errmsg(function() next({}, "nokey") end), "invalid key to 'next'")

-- metamethod chains stop after 100 steps
local loop = setmetatable({}, {})
getmetatable(loop).__index = loop
expect(errmsg(function() return loop.x end), "loop in gettable")
getmetatable(loop).__newindex = loop
expect(errmsg(function() loop.x = 1 end), "loop in settable")
-- a chain of 100 tables is read and written through; one of 101 is not
local function chain(n, field)
  local last = {}
  local first = last
  for i = 2, n do first = setmetatable({}, {[field] = first}) end
  return first, last
end
for _, case in ipairs({{100, true}, {101, false}}) do
  local n, reaches = case[1], case[2]
  local head, tail = chain(n, "__index")
  tail.x = "found"
  if reaches then expect(head.x, "found") else expect(errmsg(function() return head.x end), "loop in gettable") end
  head, tail = chain(n, "__newindex")
  if reaches then
    head.y = "stored"
    expect(rawget(tail, "y"), "stored")
  else
    expect(errmsg(function() head.y = 1 end), "loop in settable")
  end
end
