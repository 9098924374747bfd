-- short strings: one loop, named by the first argument, that makes a few
-- short strings (or, for contrast, a small table) every iteration
local name = ...
local n = tonumber((select(2, ...))) or 100000
local format, rep, upper, concat = string.format, string.rep, string.upper, table.concat
local text = rep("the quick brown fox jumps over the lazy dog ", 100)
local loops = {
  format = function()
    local s
    for i = 1, n do s = format("%d:%s", i, "x") end
    return s
  end,
  tostring = function()
    local s
    for i = 1, n do s = tostring(i) end
    return s
  end,
  sub = function()
    local s
    for i = 1, n do
      local a = i % 4000 + 1
      s = text:sub(a, a + 7)
    end
    return s
  end,
  rep = function()
    local s
    for i = 1, n do s = rep("ab", i % 8) .. upper("x") end
    return s
  end,
  concat = function()
    local parts = {"one", "two", "three", "four", "five", "six", "seven", 0}
    local s
    for i = 1, n do
      parts[8] = i
      s = concat(parts, ",")
    end
    return s
  end,
  numcat = function()
    local s
    for i = 1, n do s = "k" .. i end
    return s
  end,
  tables = function()
    local t
    for i = 1, n do t = {i, i + 1} end
    return t[2]
  end,
}
local loop = assert(loops[name], "no loop named " .. tostring(name))
assert(loop())
