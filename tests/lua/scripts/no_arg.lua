-- Vararg functions get no implicit `arg' table: "..." is the only way.
local function f(...) return arg end
assert(f(1, 2, 3) == nil)
arg = "global"
assert(f(1, 2) == "global")
arg = nil
local function g(a, ...) return a, select("#", ...), ... end
local a, n, x, y = g(1, 2, 3)
assert(a == 1 and n == 2 and x == 2 and y == 3)
local function h(...) local t = {...} return #t end
assert(h(1, nil, 3) == 3 or h(1, nil, 3) == 1)
assert(select("#", g()) == 2)
-- the main chunk is vararg too: it sees no extra arguments here
assert(select("#", ...) == 0)
