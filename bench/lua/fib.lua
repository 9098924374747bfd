-- recursive Fibonacci: calls and returns
local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
local n = tonumber((...)) or 27
assert(fib(n) > 0)
