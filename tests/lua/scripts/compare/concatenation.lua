-- Concatenations whose results fall on both sides of each way of putting
-- them together (short ones on the C stack, middle ones in the shared
-- buffer, long ones straight into the new string), with embedded zeros,
-- numbers, several pieces and __concat fallbacks between them.
local function show(s)
  local bytes = {}
  for i = 1, #s do bytes[i] = s:byte(i) end
  print(#s, table.concat(bytes, " "))
end
local function run(...)
  local s = ""
  for _, piece in ipairs({...}) do s = s .. piece end
  return s
end
for _, n in ipairs({0, 1, 19, 20, 21, 39, 40, 41, 63, 64, 65, 127, 128, 129, 300}) do
  local a = ("a"):rep(math.floor(n / 2))
  local b = ("b\0"):rep(n - #a):sub(1, n - #a)
  show(a .. b)
  show(b .. a .. b)
  show(run(a, b, 7, a))
  show(a .. 12 .. b .. -3.5 .. "")
  assert(a .. b == a .. b and (a .. b) .. "" == a .. (b .. ""))
end
local wrapped = setmetatable({}, {__concat = function(x, y)
  return (type(x) == "table" and "<t>" or x) .. (type(y) == "table" and "<t>" or y)
end})
show("x" .. wrapped .. ("y"):rep(45) .. wrapped .. "z")
show(1 .. 2 .. wrapped .. 3 .. ("q"):rep(39))
print(pcall(function() return "a" .. {} end))
