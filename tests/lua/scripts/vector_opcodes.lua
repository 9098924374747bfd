-- Every vector opcode through its built-in form, with the edge cases.
local function near(a, b, eps) return math.abs(a - b) <= (eps or 1e-5) end
local function v2eq(v, x, y, eps)
  return type(v) == "vector2" and near(fv2_getx(v), x, eps) and near(fv2_gety(v), y, eps)
end
local function v3eq(v, x, y, z, eps)
  return type(v) == "vector3" and near(fv3_getx(v), x, eps) and near(fv3_gety(v), y, eps) and near(fv3_getz(v), z, eps)
end
local function check(ok, what) if not ok then error(what, 2) end end

-- construction and components (V2_SET, V3_SET, V2_INDEX, V3_INDEX)
local a, b = 3, 4
local v = fv2(a, b)
check(v2eq(v, 3, 4), "fv2")
local w = fv3(1, 2, 3)
check(v3eq(w, 1, 2, 3), "fv3 writes the register named by the next word")
check(fv2_getx(v) == 3 and fv2_gety(v) == 4, "fv2 get")
check(fv3_getx(w) == 1 and fv3_gety(w) == 2 and fv3_getz(w) == 3, "fv3 get")
-- V3_SET as an argument of an expression: the destination word is skipped
local sum = fv3_getz(fv3(7, 8, 9)) + 1
check(sum == 10, "two-word opcode inside an expression")

-- set index (V2_SET_INDEX, V3_SET_INDEX), also used as an expression
local p = fv2(1, 2)
fv2_setx(p, 5)
check(v2eq(p, 5, 2), "fv2_setx")
local q = fv2_sety(p, 7)
check(v2eq(q, 5, 7) and v2eq(p, 5, 7), "fv2_sety as expression")
local r = fv3(1, 2, 3)
fv3_setx(r, 4); fv3_sety(r, 5); fv3_setz(r, 6)
check(v3eq(r, 4, 5, 6), "fv3_set components")

-- lengths
check(fv2_length(fv2(3, 4)) == 5, "fv2_length")
check(fv2_lengthsquared(fv2(3, 4)) == 25, "fv2_lengthsquared")
check(fv3_length(fv3(2, 3, 6)) == 7, "fv3_length")
check(fv3_lengthsquared(fv3(2, 3, 6)) == 49, "fv3_lengthsquared")
check(fv2_length(v) * 2 == 10, "a built-in binds tighter than an operator")

-- normalise: zero vectors
check(v2eq(fv2_normalise(fv2(0, 0)), 0, 0), "V2_NORMALISE of zero")
check(v2eq(fv2_normalise(fv2(3, 4)), 0.6, 0.8), "V2_NORMALISE")
check(v3eq(fv3_normalise(fv3(0, 0, 0)), 0, 0, 1), "V3_NORMALISE of zero gives (0,0,1)")
check(v3eq(fv3_normalise(fv3(0, 3, 4)), 0, 0.6, 0.8), "V3_NORMALISE")
-- one unrounded reciprocal of the length scales each component
check(tostring(fv3_normalise(fv3(1, 1, 2))) == "(0.40824830532074,0.40824830532074,0.81649661064148)",
      "V3_NORMALISE rounds each component once")
local n2 = fv2(0, 5); fv2_setnormalise(n2); check(v2eq(n2, 0, 1), "V2_SET_NORMALISE")
local n3 = fv3(0, 0, 0); fv3_setnormalise(n3); check(v3eq(n3, 0, 0, 1), "V3_SET_NORMALISE")

-- set length and resize (the tiny constant keeps zero vectors at zero)
local z = fv2(0, 0)
fv2_setlength(z, 5)
check(v2eq(z, 0, 0), "V2_SETLENGTH of zero")
local l2 = fv2(3, 4); fv2_setlength(l2, 10); check(v2eq(l2, 6, 8, 1e-4), "V2_SETLENGTH")
check(v2eq(fv2_resize(fv2(3, 4), 2.5), 1.5, 2), "V2_RESIZE")
check(v3eq(fv3_resize(fv3(0, 0, 2), 3), 0, 0, 3), "V3_RESIZE")
local l3 = fv3(0, 0, 0); fv3_setlength(l3, 3); check(v3eq(l3, 0, 0, 0), "V3_SETLENGTH of zero")
local l4 = fv3(1, 0, 0); fv3_setlength(l4, 3); check(v3eq(l4, 3, 0, 0), "V3_SETLENGTH")

-- products
check(fv2_scalarproduct(fv2(1, 2), fv2(3, 4)) == 11, "V2_SCALARPROD")
check(fv2_crossproductsignedmag(fv2(1, 0), fv2(0, 1)) == 1, "V2_CROSSPRODUCTSIGNEDMAG")
check(fv3_dot(fv3(1, 2, 3), fv3(4, 5, 6)) == 32, "V3_DOT")
check(v3eq(fv3_cross(fv3(1, 0, 0), fv3(0, 1, 0)), 0, 0, 1), "V3_CROSS")
local c = fv3(0, 1, 0); fv3_setcross(c, fv3(0, 0, 1)); check(v3eq(c, 1, 0, 0), "V3_SET_CROSS")

-- rotations in 2D: around origin is +t, rotate is -t, right vector is -90 degrees
local half = math.pi / 2
check(v2eq(fv2_rotatearoundorigin(fv2(1, 0), half), 0, 1), "V2_ROTATEAROUNDORIGIN")
check(v2eq(fv2_rotate(fv2(1, 0), half), 0, -1), "V2_ROTATE")
check(v2eq(fv2_getrightvector(fv2(0, 1)), 1, 0), "V2_GETRIGHTVECTOR")
local ro = fv2(1, 0); fv2_setrotatearoundorigin(ro, half); check(v2eq(ro, 0, 1), "V2_SET_ROTATEAROUNDORIGIN")
local rr = fv2(1, 0); fv2_setrotate(rr, half); check(v2eq(rr, 0, -1), "V2_SET_ROTATE")
local rv = fv2(0, 1); fv2_setrightvector(rv); check(v2eq(rv, 1, 0), "V2_SET_RIGHTVECTOR")

-- clockwise angle: positive counter-clockwise, negative clockwise
check(near(fv2_getclockwiseangleto(fv2(1, 0), fv2(0, 1)), 1.5708, 1e-4), "angle to +y")
check(near(fv2_getclockwiseangleto(fv2(1, 0), fv2(0, -1)), -1.5708, 1e-4), "angle to -y")
-- the turn is the float 6.28318, not 2 pi: just clockwise of the opposite
-- direction the angle stays below 3.14159 and is not folded back
local opposite = fv2_getclockwiseangleto(fv2(1, 0), fv2(-1, -1e-7))
check(near(opposite, 6.28318 - math.pi, 2e-6) and not near(opposite, math.pi, 2e-6), "angle near the opposite")
local nanangle = fv2_getclockwiseangleto(fv2(0, 0), fv2(1, 0))
check(nanangle ~= nanangle, "zero-length operand gives not-a-number")

-- conversions
check(v3eq(fv2_tovector3(fv2(1, 2), 3), 1, 2, 3), "V2_TOVECTOR3")
check(v2eq(fv3_tovector2(fv3(1, 2, 3)), 1, 3), "V3_TOVECTOR2 takes x and z")
local fv = fv2(0, 0); fv2_setfromvector3(fv, fv3(1, 2, 3)); check(v2eq(fv, 1, 2), "V2_SET_FROMVECTOR3 takes x and y")
local f3 = fv3(0, 0, 0); fv3_setfromvector2(f3, fv2(1, 2), 3); check(v3eq(f3, 1, 2, 3), "V3_SET_FROMVECTOR2")

-- type tests accept any value
check(fv2_isvector2(v) == true and fv2_isvector2(w) == false and fv2_isvector2(nil) == false, "V2_ISVECTOR2")
check(fv3_isvector3(w) == true and fv3_isvector3(v) == false and fv3_isvector3("x") == false, "V3_ISVECTOR3")

-- strings
check(fv2_tostring(fv2(1, 2)) == "(1.000, 2.000)", "V2_TOSTRING")
check(fv2_tosimplestring(fv2(1, 2)) == "1.000,2.000", "V2_TOSIMPLESTRING")

-- zero test
check(fv2_iszero(fv2(0.0005, -0.0008)) == true, "V2_ISZERO small")
check(fv2_iszero(fv2(0.0009, 0)) == false, "V2_ISZERO at the threshold")

-- quarter turns about the axes: CW is -90 degrees, ACW +90
local x = fv3(1, 2, 3)
check(v3eq(fv3_rot90cwaboutx(x), 1, 3, -2), "V3_ROT90CWABOUTX")
check(v3eq(fv3_rot90cwabouty(x), -3, 2, 1), "V3_ROT90CWABOUTY")
check(v3eq(fv3_rot90cwaboutz(x), 2, -1, 3), "V3_ROT90CWABOUTZ")
check(v3eq(fv3_rot90acwaboutx(x), 1, -3, 2), "V3_ROT90ACWABOUTX")
check(v3eq(fv3_rot90acwabouty(x), 3, 2, -1), "V3_ROT90ACWABOUTY")
check(v3eq(fv3_rot90acwaboutz(x), -2, 1, 3), "V3_ROT90ACWABOUTZ")
local s1 = fv3(1, 2, 3); fv3_setrot90cwaboutx(s1); check(v3eq(s1, 1, 3, -2), "V3_SET_ROT90CWABOUTX")
local s2 = fv3(1, 2, 3); fv3_setrot90cwabouty(s2); check(v3eq(s2, -3, 2, 1), "V3_SET_ROT90CWABOUTY")
local s3 = fv3(1, 2, 3); fv3_setrot90cwaboutz(s3); check(v3eq(s3, 2, -1, 3), "V3_SET_ROT90CWABOUTZ")
local s4 = fv3(1, 2, 3); fv3_setrot90acwaboutx(s4); check(v3eq(s4, 1, -3, 2), "V3_SET_ROT90ACWABOUTX")
local s5 = fv3(1, 2, 3); fv3_setrot90acwabouty(s5); check(v3eq(s5, 3, 2, -1), "V3_SET_ROT90ACWABOUTY")
local s6 = fv3(1, 2, 3); fv3_setrot90acwaboutz(s6); check(v3eq(s6, -2, 1, 3), "V3_SET_ROT90ACWABOUTZ")

-- rotation about an axis, and the tiny-angle shortcut
local ra = fv3_rotatearound(fv3(1, 0, 0), fv3(0, 0, 1), math.pi / 2)
check(v3eq(ra, 0, 1, 0), "V3_ROTATEAROUND")
local after = 42
check(after == 42, "execution continues after the destination word")
check(v3eq(fv3_rotatearound(fv3(1, 2, 3), fv3(0, 0, 1), 1e-21), 1, 2, 3), "tiny angle leaves the vector")
local sr = fv3(0, 1, 0); fv3_setrotatearound(sr, fv3(1, 0, 0), math.pi / 2); check(v3eq(sr, 0, 0, 1), "V3_SET_ROTATEAROUND")

-- constants
check(v3eq(fv3_const(), 0, 0, 0), "fv3_const()")
check(v2eq(fv2_const(-1, 2), -1, 2), "fv2_const")
