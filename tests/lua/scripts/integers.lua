-- The libraries' integer conversions are 32 bits wide on every machine, like
-- the API integer: string.format's integer formats, tonumber with a base and
-- hexadecimal literals (which saturate at 32 bits).

-- string.format: %d %i %o %u %x %X take a 32-bit int
assert(string.format("%d|%i|%5.3d", -5, 7, 42) == "-5|7|  042")
assert(string.format("%x %X %o %u", 255, 255, 8, 2^31) == "ff FF 10 2147483648")
assert(string.format("%x %X", -1, -2^31) == "ffffffff 80000000")
-- out of the int range: the machine's integer-indefinite value
assert(string.format("%d", 2^31) == "-2147483648")
assert(string.format("%d", -2^40) == "-2147483648")

-- tonumber with a base: a minus sign negates modulo 2^32, a magnitude
-- beyond 32 bits saturates
assert(tonumber("ff", 16) == 255 and tonumber("  -0", 2) == 0)
assert(tonumber("-80000000", 16) == 2^31)
assert(tonumber("-ffffffff", 16) == 1)
assert(tonumber("ffffffff", 16) == 2^32) -- 2^32 - 1 as a float
assert(tonumber("1000000000", 16) == 2^32)
assert(tonumber("-1000000000", 16) == 2^32)
assert(tonumber("zzzzzzzzzzzzzzzzzzzz", 36) == 2^32)
assert(tonumber("--1", 16) == nil and tonumber("- 1", 16) == nil)

-- hexadecimal literals
assert(0xff == 255 and 0x80000000 == 2^31)
assert(0xffffffff == 2^32)
assert(0x1000000000 == 2^32)
assert(0x100000000000000000000 == 2^32)
