-- A large array grows just after the collector freed the short strings made
-- behind it: an array part of 4 MiB, 10,000 strings "k" .. i made and dropped
-- (20,000 short strings with the numbers' texts), a full collection, and one
-- more element set inside a pcall, whose closure is the small request between
-- the collection and the growth. Of 40,000 strings made first, `kept` stay
-- alive in front. The script runs `rounds` rounds, collecting after each, and
-- calls the global `afterround` with the round's number when the caller set it.
local rounds = tonumber((...)) or 1
local kept = tonumber((select(2, ...))) or 30000
local keep = {}
for i = 1, 40000 do keep[i] = "w" .. i end
for i = kept + 1, 40000 do keep[i] = nil end
collectgarbage()
local function round()
  local t = {}
  for i = 1, 262144 do t[i] = i end
  for i = 1, 10000 do local _ = "k" .. i end
  collectgarbage()
  assert(pcall(function() t[#t + 1] = 0 end))
  return #t
end
local after = afterround
for r = 1, rounds do
  round()
  collectgarbage()
  if after then after(r) end
end
