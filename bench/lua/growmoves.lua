-- A large array must move to grow: something live lies right behind it. Its
-- 4 MiB array part is made after an array of 60,008 slots, then that array
-- is filled with 60,000 strings of the length given by the first argument,
-- both are dropped, a full collection runs, and one more element is set
-- inside a pcall, whose closure is the small request between the collection
-- and the growth; "direct" as the second argument sets it without the pcall.
-- It answers the array's length.
local len = tonumber((...)) or 25
local direct = select(2, ...) == "direct"
local junk = {}
for i = 1, 60008 do junk[i] = false end
local T = {}
for i = 1, 262144 do T[i] = i end
for i = 1, 60000 do junk[i] = ("%0" .. len .. "d"):format(i) end
junk = nil
collectgarbage()
if direct then
  T[262145] = 0
else
  pcall(function() T[262145] = 0 end)
end
return #T
