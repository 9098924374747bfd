-- n-body with positions and velocities held as native vector3 values in arrays
local PI = math.pi
local SOLAR_MASS = 4 * PI * PI
local DAYS = 365.24
local pos, vel, mass = {}, {}, {}
local function body(x, y, z, vx, vy, vz, m)
  pos[#pos + 1] = fv3(x, y, z)
  vel[#vel + 1] = fv3(vx, vy, vz) * DAYS
  mass[#mass + 1] = m * SOLAR_MASS
end
body(0, 0, 0, 0, 0, 0, 1)
body(4.84143144246472090, -1.16032004402742839, -0.103622044471123109,
     0.00166007664274403694, 0.00769901118419740425, -0.0000690460016972063023, 0.000954791938424326609)
body(8.34336671824457987, 4.12479856412430479, -0.403523417114321381,
     -0.00276742510726862411, 0.00499852801234917238, 0.0000230417297573763929, 0.000285885980666130812)
body(12.8943695621391310, -15.1111514016986312, -0.223307578892655734,
     0.00296460137564761618, 0.00237847173959480950, -0.0000296589568540237556, 0.0000436624404335156298)
body(15.3796971148509165, -25.9193146099879641, 0.179258772950371181,
     0.00268067772490389322, 0.00162824170038242295, -0.0000951592254519715870, 0.0000515138902046611451)
local function advance(n, dt)
  for i = 1, n do
    local pi, vi, mi = pos[i], vel[i], mass[i]
    for j = i + 1, n do
      local d = pi - pos[j]
      local d2 = fv3_lengthsquared(d)
      local mag = dt / (d2 * fv3_length(d))
      vi = vi - d * (mass[j] * mag)
      vel[j] = vel[j] + d * (mi * mag)
    end
    vel[i] = vi
    pos[i] = pi + vi * dt
  end
end
local steps = tonumber((...)) or 20000
for i = 1, steps do advance(#pos, 0.01) end
