-- Table reads with the key in a register and as a constant: whole numbers
-- inside and beside the array part, numbers that are not whole, NaN, other
-- key types, empty array slots with and without __index, and values that are
-- not tables. Each read must give what the table holds, or what __index
-- gives, or the index error.
local function get(t, k) return t[k] end -- key in a register
local nan = 0 / 0

local t = {10, 20, 30, fv3(1.5, -2.25, 3.125)}
t[0], t[-1], t[5], t[1.5], t.x, t[true] = "zero", "minus one", "five", "one and a half", "field", "true"
local cases = {
  {1, 10}, {3, 30}, {0, "zero"}, {-1, "minus one"}, {5, "five"}, {6, nil}, {1.5, "one and a half"},
  {2.5, nil}, {0.5, nil}, {nan, nil}, {1 / 0, nil}, {-1 / 0, nil}, {"x", "field"}, {"1", nil}, {true, "true"},
  {false, nil}, {2 ^ 40, nil}, {-(2 ^ 40), nil},
}
for n, c in ipairs(cases) do
  local got = get(t, c[1])
  assert(got == c[2], ("case %d: key %s gave %s"):format(n, tostring(c[1]), tostring(got)))
end
local v = get(t, 4)
assert(fv3_getx(v) == 1.5 and fv3_gety(v) == -2.25 and fv3_getz(v) == 3.125, "vector slot")
assert(t[3] == 30 and t[4] == v and t[1.5] == "one and a half", "constant keys")

-- an empty array slot asks __index; a table without one gives nil
local asked = {}
local m = setmetatable({1, nil, 3}, {__index = function(_, k) asked[#asked + 1] = k; return "mt" .. tostring(k) end})
assert(get(m, 1) == 1 and get(m, 2) == "mt2" and get(m, 3) == 3 and get(m, 4) == "mt4", "__index on empty slots")
assert(#asked == 2 and asked[1] == 2 and asked[2] == 4, "__index asked only for empty slots")
assert(get({1, nil, 3}, 2) == nil, "empty slot without a metatable")
local base = {nil, "from base"}
assert(get(setmetatable({1}, {__index = base}), 2) == "from base", "__index table")

-- a loop over the array reads every slot in order
local sum = 0
local a = {}
for i = 1, 100 do a[i] = i * 0.5 end
for i = 1, #a do sum = sum + a[i] end
assert(sum == 2525, "array sum " .. sum)

-- values that are not tables: strings index their library, others fail
assert(get("abc", "len") == string.len and get("abc", 1) == nil, "string index")
for _, x in ipairs({{5, "number"}, {true, "boolean"}, {fv3(1, 2, 3), "vector3"}}) do
  local ok, err = pcall(get, x[1], 1)
  assert(not ok and err:find("attempt to index local 't' %(a " .. x[2] .. " value%)"), tostring(err))
end
local ok, err = pcall(function() local n; local k = 1; return n[k] end)
assert(not ok and err:find("attempt to index local 'n' %(a nil value%)"), tostring(err))

-- writes with key and value in registers, a register key and a constant
-- value, and a field name: into held and empty array slots, beside the
-- array part, and through __newindex only where the slot is empty
local function set(t, k, v) t[k] = v end
local w = {1, 2, 3, nil, 5}
local writes = {{2, "two"}, {4, "four"}, {0, "zero"}, {6, "six"}, {1.5, "half"}, {-1, "minus"}, {"x", "field"}}
for _, c in ipairs(writes) do set(w, c[1], c[2]) end
for _, c in ipairs(writes) do assert(w[c[1]] == c[2], "write " .. tostring(c[1])) end
for i = 1, 3 do w[i] = 0 end
w.y = w[1]
assert(w[1] == 0 and w[3] == 0 and w[5] == 5 and w.y == 0, "constant value and field name")
local calls = {}
local guarded = setmetatable({1, nil, 3}, {__newindex = function(t, k, v) calls[#calls + 1] = k; rawset(t, k, v) end})
set(guarded, 1, "held") -- a held slot is written without asking
set(guarded, 2, "empty") -- an empty one asks
assert(#calls == 1 and calls[1] == 2 and guarded[1] == "held" and guarded[2] == "empty", "__newindex")
for _, c in ipairs({{nan, "table index is NaN"}, {nil, "table index is nil"}}) do
  local ok, err = pcall(set, {1, 2}, c[1], 1)
  assert(not ok and err:find(c[2]), tostring(err))
end
local ok2, err2 = pcall(set, 5, 1, 1)
assert(not ok2 and err2:find("attempt to index local 't' %(a number value%)"), tostring(err2))
-- an array filled in order, then every slot read back
local filled = {}
for i = 1, 200 do filled[i] = i * 2 end
for i = 1, 200 do assert(filled[i] == i * 2, "filled " .. i) end
assert(#filled == 200, "length " .. #filled)

-- values just computed into a register, stored over held slots of the array
-- part, the hash part and a field, each over a value of another kind: every
-- component and bit arrives, and a vector2 over a vector3 stays a vector2
local function setx(t, v) t.x = v end
local held = {0, 0, 0, x = 0, [2.5] = 0}
local zero3 = 0
local kinds = {
  {function() return fv3(1, -2, 3.25) + fv3(0, 0, 1) end, function(v) return type(v) == "vector3" and v == fv3(1, -2, 4.25) end},
  {function() return fv2(0.5, -0.25) * 2 end, function(v) return type(v) == "vector2" and v == fv2(1, -0.5) end},
  {function() return -zero3 end, function(v) return v == 0 and 1 / v == -1 / 0 end},
  {function() return zero3 / zero3 end, function(v) return type(v) == "number" and v ~= v end},
  {function() return 3.4028234e38 * (zero3 + 1) end, function(v) return v == 3.4028234e38 end},
  {function() return fv3(-0.5, 7, -9) * 0.5 end, function(v) return type(v) == "vector3" and v == fv3(-0.25, 3.5, -4.5) end},
  {function() return "s" .. zero3 end, function(v) return v == "s0" end},
  {function() return zero3 < 1 end, function(v) return v == true end},
}
for _, order in ipairs({{1, #kinds, 1}, {#kinds, 1, -1}}) do -- each kind over the one before, then after it
  for n = order[1], order[2], order[3] do
    local kind = kinds[n]
    for _, key in ipairs({1, 3, 2.5, "x"}) do
      set(held, key, kind[1]())
      assert(kind[2](get(held, key)), ("kind %d key %s"):format(n, tostring(key)))
    end
    setx(held, kind[1]())
    assert(kind[2](held.x), ("kind %d field"):format(n))
  end
end
