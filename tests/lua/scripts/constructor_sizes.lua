-- A constructor sizes the array part from its item count, coded as a
-- "floating point byte" (exact below 16, rounded up beyond). The length of a
-- table with holes shows that size: a border search starts at its end.
-- Expected lengths are those of stock Lua 5.1.
local cases = {{3, 3}, {7, 7}, {8, 8}, {9, 9}, {15, 15}, {16, 16}, {17, 1}, {33, 1}}
for _, c in ipairs(cases) do
  local n, want = c[1], c[2]
  local items = {"1"}
  for j = 2, n - 1 do items[j] = "nil" end
  items[n] = tostring(n)
  local t = assert(loadstring("return {" .. table.concat(items, ", ") .. "}"))()
  assert(#t == want, ("{1, nil.., %d}: length %d, expected %d"):format(n, #t, want))
  assert(t[n] == n and t[1] == 1)
end
