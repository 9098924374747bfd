# a fault on line 3 must fail the build with file:line
float4 c_a
float5 c_b
