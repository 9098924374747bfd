-- Deep script recursion gives a catchable "stack overflow" and the thread
-- stays usable; native nesting stops at 200 with "C stack overflow".
local depth = 0
local function recurse() depth = depth + 1; return 1 + recurse() end
local ok, msg = pcall(recurse)
assert(not ok and msg:find("stack overflow"), msg)
assert(depth > 16000 and depth < 16400, "depth " .. depth)

-- usable again; the records were cut back to the limit, so it overflows at about 20000
depth = 0
ok, msg = pcall(recurse)
assert(not ok and msg:find("stack overflow") and depth > 16000 and depth <= 20000, depth)
local function sum(n) if n == 0 then return 0 end return n + sum(n - 1) end
assert(sum(1000) == 500500)

-- tail calls do not grow the call records
local function count(n) if n == 0 then return "done" end return count(n - 1) end
assert(count(100000) == "done")

-- nested native calls: each pcall level is one native call
local levels = 0
local function nest()
  levels = levels + 1
  local ok2, m = pcall(nest)
  if not ok2 then error(m, 0) end
end
ok, msg = pcall(nest)
assert(not ok and msg:find("C stack overflow"), msg)
assert(levels > 150 and levels <= 200, "levels " .. levels)

-- metamethod recursion counts as native nesting too
local t = setmetatable({}, {__index = function(t, k) return t[k] end})
ok, msg = pcall(function() return t.x end)
assert(not ok and msg:find("C stack overflow"), msg)

