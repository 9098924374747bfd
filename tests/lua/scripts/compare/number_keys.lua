-- Numeric keys at the edges of a table's array part, read and written: whole
-- numbers inside it, next to it and far outside it, fractions, zeros,
-- infinities and NaN
local t = {10, 20, 30, 40}
local keys = {0, -0, 1, 1.5, 2, 4, 4.5, 5, -1, 2 ^ 31, 2 ^ 33, -2 ^ 31, 1e30, -1e30, 1 / 0, -1 / 0}
local row = {}
for i, k in ipairs(keys) do row[i] = tostring(t[k]) end
print(table.concat(row, " "))
for i, k in ipairs(keys) do t[k] = i end
for i, k in ipairs(keys) do row[i] = tostring(t[k]) end
print(table.concat(row, " "))
local a = {}
for i = 1, 8 do a[i] = i * i end
local sum = 0
for i = 0.5, 9, 0.5 do sum = sum + (a[i] or 0) end
print(sum, #a, a[0 / 0], pcall(function() a[0 / 0] = 1 end))
