-- table sort: random numbers, then strings with a comparison function
local n = tonumber((...)) or 30000
local seed = 42
local function random()  -- exact in float and double alike, so the same on every core
  seed = (seed * 171) % 30269
  return seed
end
local t = {}
for i = 1, n do t[i] = random() end
table.sort(t)
for i = 2, n do assert(t[i - 1] <= t[i]) end
local s = {}
for i = 1, n / 4 do s[i] = "k" .. random() end
table.sort(s, function(a, b) return a > b end)
