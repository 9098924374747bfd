-- Operands at the far ends of their instruction fields: destinations far up
-- the frame (A), register operands up to the top of the register-or-constant
-- range, constants past it (loaded through the wide field), vector opcodes
-- and table reads and writes there. A field read from the wrong bits or
-- scaled wrongly lands on another register or constant.
local src = {"local t = {10, 20, 30}"}
for n = 1, 110 do src[#src + 1] = "local r" .. n .. " = " .. n end
-- every local passed on: the expressions after them work in registers past 110
local all = {}
for n = 1, 110 do all[n] = "r" .. n end
all = table.concat(all, ", ")
-- 300 distinct constants: indexes beyond 127 and beyond 255
src[#src + 1] = "do local sum = 0"
for n = 1, 300 do src[#src + 1] = "sum = sum + " .. (n + 0.5) end
src[#src + 1] = [[
assert(sum == 45300, "constants past the RK range: " .. sum) end
local v = fv3(r108, r109, r110)
local w = fv3(r1, r2, r3)
local s = v + w
do local d, m = v - w, v * r2
assert(fv3_getx(s) == 109 and fv3_gety(s) == 111 and fv3_getz(s) == 113, "sum")
assert(fv3_getx(d) == 107 and fv3_gety(d) == 107 and fv3_getz(d) == 107, "difference")
assert(fv3_getx(m) == 216 and fv3_gety(m) == 218 and fv3_getz(m) == 220, "scaled") end
assert(fv3_lengthsquared(w) == 14 and fv3_length(fv3(r3, r4, 0)) == 5, "lengths")
assert(fv3_dot(v, w) == 108 + 2 * 109 + 3 * 110, "dot")
do local u = fv3(r1, r2, r3)
fv3_setz(u, r110)
assert(fv3_getz(u) == 110 and fv3_getx(u) == 1, "component write") end
t[r3] = v
assert(t[r3] == v and t[r1] == 10 and t[r2] == 20, "table read and write")
t[r109] = w
assert(t[109] == w and #t == 3, "hash part")
do local a, b, c = r110 * r109, r110 / r5, r109 % r2
assert(a == 110 * 109 and b == 22 and c == 1, "arithmetic") end
do local k = 1000.25 + r1
assert(k == 1001.25, "constant and register") end
local function last(...)
  local n = select("#", ...)
  return n, select(n - 7, ...)
end
local p = {last(]] .. all .. [[, v + w, v - s, w * r110, -v, r109 - r2, t[r2], r1 + r2, r110 / r5)}
assert(p[1] == 118, "argument count " .. p[1])
assert(p[2] == s and p[3] == fv3(-1, -2, -3) and p[4] == fv3(110, 220, 330), "vectors into high registers")
assert(p[5] == fv3(-108, -109, -110) and p[6] == 107 and p[7] == 20 and p[8] == 3 and p[9] == 22, "values into high registers")
-- vector built-ins writing past register 127
local function lastarg(...)
  local a = {...}
  return a[#a]
end
assert(lastarg(]] .. all .. [[, fv3_length(fv3(r3, r4, 0))) == 5, "length into a high register")
assert(lastarg(]] .. all .. [[, fv3_getz(v)) == 110, "component into a high register")
assert(lastarg(]] .. all .. [[, fv3_dot(v, w)) == 108 + 2 * 109 + 3 * 110, "dot into a high register")
assert(r5 == 5 and r3 == 3 and r4 == 4, "low registers untouched")
return r110, v, t[r1]
]]
local f = assert(loadstring(table.concat(src, "\n")))
local top, v, first = f()
assert(top == 110 and fv3_getz(v) == 110 and first == 10, "results")
