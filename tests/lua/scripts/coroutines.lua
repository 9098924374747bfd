-- Coroutines: resume, yield, status, wrap, and errors across yields.
local log = {}
local co = coroutine.create(function(a, b)
  log[#log + 1] = "start " .. a .. b
  local c, d = coroutine.yield(a + b, "y")
  log[#log + 1] = "resumed " .. c .. d
  local e = coroutine.yield()
  return e * 2, "end"
end)
assert(coroutine.status(co) == "suspended")
local ok, x, y = coroutine.resume(co, 1, 2)
assert(ok and x == 3 and y == "y")
assert(coroutine.status(co) == "suspended")
ok = coroutine.resume(co, "c", "d")
assert(ok)
local r1, r2
ok, r1, r2 = coroutine.resume(co, 21)
assert(ok and r1 == 42 and r2 == "end")
assert(coroutine.status(co) == "dead")
ok, x = coroutine.resume(co)
assert(not ok and x == "cannot resume dead coroutine", x)
assert(table.concat(log, ",") == "start 12,resumed cd")

-- running and normal
local outer
outer = coroutine.create(function()
  assert(coroutine.running() == outer)
  local inner = coroutine.create(function() return coroutine.status(outer) end)
  local ok2, st = coroutine.resume(inner)
  assert(ok2 and st == "normal")
  assert(coroutine.status(outer) == "running")
  return "ok"
end)
assert(select(2, coroutine.resume(outer)) == "ok")
assert(coroutine.running() == nil)

-- wrap
local gen = coroutine.wrap(function(n) for i = 1, n do coroutine.yield(i) end return "fin" end)
assert(gen(3) == 1 and gen() == 2 and gen() == 3 and gen() == "fin")
local ok3, m = pcall(gen)
assert(not ok3 and m:find("cannot resume dead coroutine"), m)

-- errors inside a coroutine end it; wrap propagates the error with its position
local bad = coroutine.create(function() coroutine.yield(1); error("broken") end)
assert(coroutine.resume(bad))
ok, m = coroutine.resume(bad)
assert(not ok and m:find("broken") and coroutine.status(bad) == "dead")
local w = coroutine.wrap(function() local v = nil; return v.x end)
ok, m = pcall(w)
assert(not ok and m:find("attempt to index local 'v'"), m)

-- a protected call inside a coroutine is a native boundary: yielding through
-- it is refused, and the refusal is what the protected call catches
local guarded = coroutine.create(function()
  local ok4, e = pcall(function() coroutine.yield("inside") end)
  coroutine.yield(ok4, e)
  error("after yield")
end)
local okg, ok4, e4 = coroutine.resume(guarded)
assert(okg and ok4 == false and e4:find("attempt to yield across"), e4)
-- an error after the coroutine was resumed from a yield ends it and reaches resume
okg, e4 = coroutine.resume(guarded)
assert(not okg and e4:find("after yield") and coroutine.status(guarded) == "dead", e4)

-- yielding across a metamethod or native call is refused
local mt = {__index = function() return coroutine.yield(1) end}
local across = coroutine.create(function() return setmetatable({}, mt).x end)
ok, m = coroutine.resume(across)
assert(not ok and m:find("attempt to yield across metamethod/C%-call boundary"), m)
ok, m = pcall(coroutine.yield, 1)
assert(not ok and m:find("attempt to yield across metamethod/C%-call boundary"), m)

-- resuming a running coroutine
local selfres
selfres = coroutine.create(function() return coroutine.resume(selfres) end)
local okr, inner_ok, inner_msg = coroutine.resume(selfres)
assert(okr and inner_ok == false and inner_msg == "cannot resume running coroutine", inner_msg)

-- vectors pass through yields unchanged
local vc = coroutine.wrap(function(v) local w2 = coroutine.yield(v * 2); return w2 + fv3(1, 1, 1) end)
assert(tostring(vc(fv2(1, 2))) == "(2,4)")
assert(tostring(vc(fv3(1, 2, 3))) == "(2,3,4)")
