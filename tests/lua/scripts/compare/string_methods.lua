-- Methods of strings, found through the string metatable's __index whatever
-- it holds (the library, a chained table, a function, something else), and
-- after raw sets of __index; compared with the stock interpreter.
local s = "Hello"
print(s:upper(), s:sub(2, 3), s:len(), ("x"):rep(3), s:byte(1))
local mt = getmetatable("")
local lib = mt.__index
print(lib == string, pcall(function() return s:nope() end))
-- names the library lacks, found through the library's own metatable
setmetatable(lib, {__index = function(t, k) return function(self) return k .. ":" .. self end end})
print(s:shout(), s:upper())
setmetatable(lib, {__index = {twice = function(self) return self .. self end}})
print(s:twice(), pcall(function() return s:nope() end))
setmetatable(lib, nil)
-- __index a function, a table of our own, a number, nothing
mt.__index = function(str, k) return function(self, ...) return k .. "(" .. self .. "," .. select("#", ...) .. ")" end end
print(s:anything(1, 2), s:upper())
mt.__index = {upper = function(self) return "own " .. self end}
print(s:upper(), pcall(function() return s:lower() end))
mt.__index = 5
print(pcall(function() return s:upper() end))
mt.__index = nil
print(pcall(function() return s:upper() end))
rawset(mt, "__index", lib)
print(s:upper(), s:lower())
rawset(mt, "__index", nil)
print(pcall(function() return s:upper() end))
mt.__index = lib
print(s:upper(), ("%d-%s"):format(7, "x"))
-- a number has no methods, though it converts to a string
print(pcall(function() local n = 12 return n:upper() end))
