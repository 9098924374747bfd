-- Arguments and results in every shape a call can take: fewer or more
-- arguments than parameters, fewer or more results than wanted, open result
-- lists passed on, and fresh locals that must start nil even where a deeper
-- call left values in the stack slots.
local function none() end
local function one(a) return a end
local function two(a, b) return a, b end
local function three() return 1, 2, 3 end
local function count(...) return select('#', ...) end
local function pack(...) return {n = select('#', ...), ...} end

-- arguments
assert(one() == nil)
assert(one(1, 2, 3) == 1)
local a, b = two(5)
assert(a == 5 and b == nil)

-- results wanted: 0, 1, 2, 3, all
none()
three()
local x = three()
assert(x == 1)
local p, q = three()
assert(p == 1 and q == 2)
local r, s, t, u = two(7, 8)
assert(r == 7 and s == 8 and t == nil and u == nil)
local v, w = none()
assert(v == nil and w == nil)
assert(count(none()) == 0 and count(one(nil)) == 1 and count(three()) == 3)
assert(count(three(), three()) == 4)
local all = pack(1, three())
assert(all.n == 4 and all[1] == 1 and all[4] == 3)
assert(select('#', (three())) == 1)

-- fresh locals after a deeper call filled the slots above
local function deep(n) if n == 0 then return 1, 2, 3, 4, 5, 6, 7, 8 end local a, b, c, d, e, f = deep(n - 1) return a, b, c, d, e, f, 7, 8 end
local function fresh(z)
  local l1, l2, l3, l4, l5, l6
  return z, l1, l2, l3, l4, l5, l6
end
for i = 1, 3 do
  deep(5)
  local z, f1, f2, f3, f4, f5, f6 = fresh(i)
  assert(z == i and f1 == nil and f2 == nil and f3 == nil and f4 == nil and f5 == nil and f6 == nil)
end

-- an extra argument's slot is a fresh local's slot in the called function
local function extra(a) local b, c, d, e, f return b, c, d, e, f end
for i = 1, 2 do
  local e1, e2, e3, e4, e5 = extra(1, 2, 3, 4, 5, 6, 7)
  assert(e1 == nil and e2 == nil and e3 == nil and e4 == nil and e5 == nil)
end

-- deep recursion through the short path, with results summed on the way out
local function sum(n) if n == 0 then return 0 end return n + sum(n - 1) end
assert(sum(150) == 11325)
