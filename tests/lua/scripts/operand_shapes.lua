-- Arithmetic and compares in each operand shape: two registers, a register
-- and a constant, a constant and a register, two constants. An operand read
-- from the wrong array or field, or the two swapped, gives a wrong value,
-- outcome or message here.
local function run(src, ...)
  return assert(loadstring(src, "=shape"))(...)
end

-- x and y in registers or as constants; constants far into the constant list
-- too (the padding fills it with other numbers first)
local pad = {}
for n = 1, 120 do pad[n] = "do local _ = " .. (n + 1000.25) .. " end" end
pad = table.concat(pad, "\n") .. "\n"
local function shapes(x, op, y)
  return {
    ("local a, b = ...\nreturn a %s b"):format(op),
    ("local a = ...\nreturn a %s %s"):format(op, y),
    ("local _, b = ...\nreturn %s %s b"):format(x, op),
    ("return %s %s %s"):format(x, op, y),
    pad .. ("local a = ...\nreturn a %s %s"):format(op, y),
    pad .. ("local _, b = ...\nreturn %s %s b"):format(x, op),
  }
end

local arith = {
  {7, "+", 2, 9}, {7, "-", 2, 5}, {2, "-", 7, -5}, {7, "*", 2, 14},
  {7, "/", 2, 3.5}, {2, "/", 8, 0.25}, {7, "%", 2, 1}, {-7, "%", 2, 1}, {3, "^", 2, 9},
}
for _, c in ipairs(arith) do
  local x, op, y, want = c[1], c[2], c[3], c[4]
  for s, src in ipairs(shapes(x, op, y)) do
    local got = run(src, x, y)
    assert(got == want, ("%s %s %s shape %d: %s"):format(x, op, y, s, tostring(got)))
  end
end

-- compares as a branch (jump when the outcome is false) and as a value, and
-- negated (jump when it is true); NaN is unequal and unordered every way round
local nan = 0 / 0
local cmp = {
  {7, "<", 2, false}, {2, "<", 7, true}, {2, "<", 2, false},
  {7, "<=", 2, false}, {2, "<=", 7, true}, {2, "<=", 2, true},
  {7, ">", 2, true}, {2, ">=", 7, false}, {2, ">=", 2, true},
  {2, "==", 2, true}, {7, "==", 2, false}, {2, "~=", 7, true}, {2, "~=", 2, false},
}
for _, c in ipairs(cmp) do
  local x, op, y, want = c[1], c[2], c[3], c[4]
  for s, src in ipairs(shapes(x, op, y)) do
    local expr = src:match("return (.*)$")
    local head = src:sub(1, #src - #expr - 7)
    local forms = {
      head .. "return " .. expr,
      head .. "if " .. expr .. " then return true end return false",
      head .. "if not (" .. expr .. ") then return false end return true",
      head .. "while " .. expr .. " do return true end return false",
    }
    for f, fsrc in ipairs(forms) do
      local got = run(fsrc, x, y)
      assert(got == want, ("%s %s %s shape %d form %d: %s"):format(x, op, y, s, f, tostring(got)))
    end
  end
  local nanwant = op == "~="
  for _, pair in ipairs({{nan, y}, {x, nan}}) do
    local src = ("local a, b = ...\nif a %s b then return true end return false"):format(op)
    assert(run(src, pair[1], pair[2]) == nanwant, "NaN " .. op)
    assert(run(("local a = ...\nreturn a %s %s"):format(op, y), nan) == nanwant, "NaN against a constant " .. op)
    assert(run(("local b = ...\nreturn %s %s b"):format(x, op), nan) == nanwant, "constant against NaN " .. op)
  end
end

-- other types in each shape: strings compare and convert, tables ask their
-- metamethods, and the rest fail with the message naming the right type
assert(run('local a = ...\nreturn a < "m"', "b") == true and run('local a = ...\nreturn "m" <= a', "b") == false)
assert(run('local a = ...\nreturn a == "m"', "m") == true and run('local a = ...\nreturn a ~= 1', "1") == true)
assert(run('local a = ...\nreturn a - 1', "10") == 9 and run('local a = ...\nreturn 1 - a', "10") == -9)
local mt = {
  __add = function(p, q) return "add" end,
  __sub = function(p, q) return type(p) == "table" and "sub tn" or "sub nt" end,
  __lt = function(p, q) return true end,
  __le = function(p, q) return false end,
}
local t = setmetatable({}, mt)
assert(run("local a = ...\nreturn a + 1", t) == "add" and run("local a = ...\nreturn 1 - a", t) == "sub nt")
assert(run("local a = ...\nreturn a - 1", t) == "sub tn")
assert(run("local a, b = ...\nreturn a < b", t, t) == true and run("local a, b = ...\nreturn a <= b", t, t) == false)
local bad = {
  {"local a = ...\nreturn a < 1", nil, "attempt to compare nil with number"},
  {"local a = ...\nreturn 1 <= a", nil, "attempt to compare number with nil"},
  {"local a = ...\nreturn a < 1", "x", "attempt to compare string with number"},
  {"local a = ...\nreturn a <= \"m\"", 1, "attempt to compare number with string"},
  {"local a = ...\nreturn a - 1", nil, "attempt to perform arithmetic on local 'a' (a nil value)"},
  {"local a = ...\nreturn 2 * a", true, "attempt to perform arithmetic on local 'a' (a boolean value)"},
  {"local a = ...\nreturn a + 1", "x", "attempt to perform arithmetic on local 'a' (a string value)"},
  {"local a = ...\nreturn a < 1", t, "attempt to compare table with number"},
}
for n, c in ipairs(bad) do
  local ok, err = pcall(run, c[1], c[2])
  assert(not ok and err:find(c[3], 1, true), ("bad operand %d: %s"):format(n, tostring(err)))
end
