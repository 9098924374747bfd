-- Numeric for loops in both directions: the values each loop visits, with
-- fractional, zero and NaN steps, NaN and infinite bounds, and a body that
-- assigns its own loop variable. Loops that would not end stop at 5 turns.
local nan, inf = 0 / 0, 1 / 0
local function visit(a, b, c)
  local seen = {}
  for i = a, b, c do
    seen[#seen + 1] = tostring(i)
    i = "changed" -- the body's copy only: the next turn is unaffected
    if #seen == 5 then break end
  end
  return table.concat(seen, " ")
end
local cases = {
  {1, 3, 1, "1 2 3"}, {3, 1, -1, "3 2 1"}, {1, 3, -1, ""}, {3, 1, 1, ""}, {1, 1, 1, "1"}, {1, 1, -1, "1"},
  {1, 2, 0.5, "1 1.5 2"}, {0, -1, -0.5, "0 -0.5 -1"}, {1, 2.5, 1, "1 2"}, {-1, -2.5, -1, "-1 -2"},
  {1, nan, 1, ""}, {nan, 1, 1, ""}, {1, 3, nan, ""}, {1, nan, -1, ""},
  {1, inf, 1, "1 2 3 4 5"}, {1, -inf, -1, "1 0 -1 -2 -3"}, {1, -inf, 1, ""}, {1, inf, -1, ""},
  {1, 1, 0, "1 1 1 1 1"}, {1, 2, 0, ""}, {2, 1, 0, "2 2 2 2 2"},
}
for n, c in ipairs(cases) do
  local got = visit(c[1], c[2], c[3])
  assert(got == c[4], ("case %d: for i = %s, %s, %s visited '%s'"):format(n, tostring(c[1]), tostring(c[2]),
    tostring(c[3]), got))
end
