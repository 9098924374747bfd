-- Integer arithmetic, control flow, closures, varargs, metatables and the
-- standard libraries: prints must match the stock interpreter line by line.
local function show(...) print(select("#", ...), ...) end
show(1 + 2, 7 - 10, 6 * 7, 2 ^ 10, 7 % 3, -7 % 3, 7 % -3, 10 / 2, -(3))
show(1 < 2, 2 <= 2, "a" < "b", "abc" < "abd", 1 == 1, "1" == 1, nil == false)
show(1 and 2, nil and 1, false or "x", nil or false, not nil, not 0)
show(#"hello", #{1, 2, 3}, "con" .. "cat" .. 1 .. 2)
show(tonumber("0x1F"), tonumber("  12  "), tonumber("12a"), tonumber("z", 36), tonumber("777", 8))

local t = {}
for i = 10, 1, -1 do t[i] = i * i end
print(#t, t[1], t[10])
local acc = {}
for i, v in ipairs({"a", "b", "c"}) do acc[#acc + 1] = i .. v end
print(table.concat(acc, "|"))
local keys = {}
for k in pairs({x = 1, y = 2, z = 3}) do keys[#keys + 1] = k end
table.sort(keys)
print(table.concat(keys, ","))

local function counter()
  local n = 0
  return function() n = n + 1 return n end
end
local c1, c2 = counter(), counter()
print(c1(), c1(), c1(), c2())

local function va(...)
  local a, b = ...
  return select("#", ...), a, b, select(2, ...)
end
print(va())
print(va(1))
print(va(1, nil, 3))
print(pcall(select, 0))

local i = 0
repeat i = i + 1 until i >= 5
while i > 0 do i = i - 2 if i < 2 then break end end
print(i)

local mt = {}
mt.__index = function(t, k) return k .. "!" end
mt.__call = function(self, a) return "called " .. a end
mt.__concat = function(a, b) return "cc" end
mt.__len = function() return 99 end
mt.__eq = function() return true end
mt.__lt = function() return true end
mt.__le = function() return false end
mt.__unm = function() return "neg" end
local o = setmetatable({}, mt)
local o2 = setmetatable({}, mt)
print(o.foo, o(5), o .. "x", "x" .. o, o == o2, o < o2, o <= o2, -o, rawequal(o, o2))
print(rawget(o, "foo"), #o)

print(string.format("%d %5s %-5s| %x %X %o %c %q", 42, "ab", "cd", 255, 255, 8, 65, "a\nb\"c"))
print(string.rep("ab", 3, ""), ("Hello"):lower(), ("Hello"):upper(), ("abc"):reverse(), ("abc"):byte(1, -1))
print(string.find("hello world", "o w"), string.find("hello", "l+"), string.match("key=val", "(%w+)=(%w+)"))
print(string.gsub("hello world", "o", "0"), string.gsub("abc", "%w", "%0%0"), string.sub("hello", 2, -2))
for w in string.gmatch("one two three", "%a+") do io = nil print(w) end
print(string.char(72, 105), string.len("\0ab"), #string.format("%s", "x"))

local list = {5, 2, 8, 1, 9}
table.sort(list)
print(table.concat(list, " "))
table.sort(list, function(a, b) return a > b end)
print(table.concat(list, " "))
table.insert(list, 7)
table.insert(list, 1, 0)
print(table.concat(list, " "), table.remove(list), table.remove(list, 1), #list, table.maxn(list))
print(unpack({1, 2, 3}))
print(math.max(3, 9, 1), math.min(3, 9, 1), math.floor(-3), math.ceil(3), math.abs(-4), math.huge > 1)
print(type(print), type(nil), type({}), type("s"), type(2), type(true))
print(select(-1, 1, 2, 3), select(2, "a", "b", "c"))
print(next({}), rawequal("a", "a"), rawlen == nil)
print(string.format("%5.1s|", "abc"), tostring(nil), tostring(true), tostring(12))
