-- The collector under script load: weak tables, finalisers, long
-- concatenations, steps, and the memory-limit options.
collectgarbage()
local base = collectgarbage("count")

-- weak values vanish once unreferenced; strings and numbers stay
local cache = setmetatable({}, {__mode = "v"})
for i = 1, 100 do cache[i] = {i} end
cache.keep = "a string"
cache.num = 5
collectgarbage()
local left = 0
for k, v in pairs(cache) do if type(v) == "table" then left = left + 1 end end
assert(left == 0 and cache.keep == "a string" and cache.num == 5)

-- weak keys
local owners = setmetatable({}, {__mode = "k"})
local alive = {}
owners[alive] = 1
owners[{}] = 2
collectgarbage()
local n = 0
for k in pairs(owners) do n = n + 1 end
assert(n == 1 and owners[alive] == 1)

-- finalisers run once, for unreachable proxies
local finalised = 0
for i = 1, 10 do
  local p = newproxy(true)
  getmetatable(p).__gc = function() finalised = finalised + 1 end
end
collectgarbage()
collectgarbage()
assert(finalised == 10, finalised)

-- many long concatenations while the collector steps
local parts = {}
for i = 1, 200 do
  local s = string.rep("x", 1000) .. i .. string.rep("y", 1000)
  parts[#parts + 1] = #s
end
assert(parts[200] == 2003)
local big = ""
for i = 1, 300 do big = big .. "0123456789" end
assert(#big == 3000)

-- garbage is reclaimed by steps as well as by full collections
for i = 1, 2000 do local t = {i, i, i} end
local finished = false
for i = 1, 1000 do
  if collectgarbage("step", 0) then finished = true break end
end
assert(finished)
collectgarbage()
assert(collectgarbage("count") < base + 64, collectgarbage("count") - base)

-- the recorded memory limit
assert(collectgarbage("setmemlimit", 0) == 0 and collectgarbage("getmemlimit") == 0)
local limit = collectgarbage("setmemlimit", 1)
local use = collectgarbage("count")
assert(limit >= use and limit <= use + 1.5, limit .. " for " .. use)
assert(collectgarbage("getmemlimit") == limit)
assert(collectgarbage("setmemlimit", 100000) == 100000)
collectgarbage("setmemlimit", 0)

-- stop and restart
collectgarbage("stop")
local before = collectgarbage("count")
for i = 1, 1000 do local t = {} end
assert(collectgarbage("step") == true) -- stopped: reports a finished cycle at once
assert(collectgarbage("count") > before)
collectgarbage("restart")
collectgarbage()
assert(collectgarbage("count") < before + 16)
