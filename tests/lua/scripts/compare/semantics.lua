-- Closures, scoping, assignment order, varargs and metamethod chains,
-- compared with the stock interpreter.
local fs = {}
for i = 1, 3 do fs[i] = function() return i end end
print(fs[1](), fs[2](), fs[3]())
local gs = {}
local j = 1
while j <= 3 do local k = j gs[j] = function() k = k + 10 return k end j = j + 1 end
print(gs[1](), gs[1](), gs[2](), gs[3]())

local a, b, c = (function() return 1, 2, 3 end)()
print(a, b, c)
local t = {(function() return 1, 2, 3 end)(), (function() return 1, 2, 3 end)()}
print(#t, t[1], t[2], t[4])
local x, y = 1
print(x, y)
x, y = y, x
print(x, y)
local i = 1
local arr = {}
i, arr[i] = i + 1, 20
print(i, arr[1], arr[2])

local function va(...) return {...}, select("#", ...) end
local packed, n = va(nil, nil, 3)
print(n, packed[3])
print(type((va(1, 2))))

-- inheritance through __index chains
local Base = {}
Base.__index = Base
function Base.new(v) return setmetatable({v = v}, Base) end
function Base:get() return self.v end
function Base:name() return "base" end
local Derived = setmetatable({}, {__index = Base})
Derived.__index = Derived
function Derived.new(v) return setmetatable(Base.new(v), Derived) end
function Derived:name() return "derived:" .. Base.name(self) end
local d = Derived.new(7)
print(d:get(), d:name(), getmetatable(d) == Derived, rawget(d, "get"))

-- __newindex redirection and rawset
local log = {}
local proxy = setmetatable({}, {__newindex = function(t, k, v) log[#log + 1] = k rawset(t, k, v * 2) end})
proxy.a = 1
proxy.a = 5
proxy.b = 2
print(proxy.a, proxy.b, table.concat(log, ","))

-- string coercions
print("10" + 5, "3" * "4", 10 .. 20, "2" ^ 3, -"2", "0x10" + 0)
print(#("abc" .. 123), ("x"):rep(3, ","))

-- goto-free loops with break and nested functions
local out = {}
for p = 1, 10 do
  if p % 2 == 0 then
    out[#out + 1] = (function(q) return q * q end)(p)
  end
  if p > 7 then break end
end
print(table.concat(out, " "))

-- numeric for edge cases
local cnt = 0
for q = 10, 1 do cnt = cnt + 1 end
for q = 1, 3, 1 do cnt = cnt + 1 end
for q = 3, 1, -1 do cnt = cnt + 1 end
print(cnt)

-- generic for with a stateful iterator
local function range(n)
  local k = 0
  return function() k = k + 1 if k <= n then return k end end
end
local acc = 0
for v in range(5) do acc = acc + v end
print(acc)

-- tostring/tonumber round trips of integers
print(tostring(123), tonumber("  0x7f  "), tonumber("1e3"), tonumber("1e"), tonumber(""), tonumber(" "))
-- long strings and escapes
print([[line1
line2]], "tab\tend", "q\"uote", '\65\066\x', #"\0\0")
print(string.format("%3d|%-3d|%03d", 7, 7, 7), string.format("%s %s", 1, true and "t"))
print(select("#", unpack({1, nil, 3}, 1, 3)), unpack({}, 1, 2))
print(math.fmod(7, 3), math.fmod(-7, 3), math.floor(7 / 2), 2 ^ 2 ^ 3, -2 ^ 2)
print(1 == 1.0, 0 == -0, "a" .. "b" == "ab", not not nil)
