-- == and ~= over every pair of kinds: the loop compares numbers, nil,
-- booleans and strings itself and leaves tables and userdata to __eq
local mt = {__eq = function(a, b) return a.id == b.id end}
local t1, t2, t3 = setmetatable({id = 1}, mt), setmetatable({id = 1}, mt), {id = 1}
local nan = 0 / 0
local values = {
  {"nil", nil}, {"false", false}, {"true", true}, {"0", 0}, {"-0", -0}, {"1", 1}, {"nan", nan},
  {"'1'", "1"}, {"'a'", "a"}, {"'a'..''", "a" .. ""}, {"t1", t1}, {"t2", t2}, {"t3", t3},
  {"print", print}, {"co", coroutine.create(function() end)}, {"ud", newproxy and newproxy() or false},
}
for _, a in ipairs(values) do
  local row = {}
  for _, b in ipairs(values) do
    local x, y = a[2], b[2]
    local eq = x == y
    local ne = x ~= y
    if x == y then row[#row + 1] = "=" elseif x ~= y then row[#row + 1] = (eq or not ne) and "?" or "." end
  end
  print(string.format("%-8s %s", a[1], table.concat(row)))
end
-- constants on either side
local s = "abc"
print(s == "abc", "abc" == s, s ~= "abd", 1 == 1.0, nil == false, true == 1)
