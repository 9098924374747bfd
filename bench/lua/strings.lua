-- string building: concatenation, formatting, buffers and pattern matching
local n = tonumber((...)) or 20000
local parts = {}
for i = 1, n do parts[#parts + 1] = string.format("%d:%s", i, string.rep("x", i % 7)) end
local joined = table.concat(parts, ",")
local count = 0
for word in string.gmatch(joined, "%d+:x+") do count = count + 1 end
local s = ""
for i = 1, n / 10 do s = s .. tostring(i) .. " " end
assert(count > 0 and #s > 0 and #string.upper(joined) == #joined)
