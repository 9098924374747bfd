# The portal effect: hulls of landscape groups drawn around occlusion
# queries. Hull positions (four floats) are taken to clip space by
# c_hullToClip, the instance transform times the view-projection, given
# transposed like the scene's matrices. "Portal" tests depth and writes
# nothing; the debug techniques show the hull in colour, with and without
# the depth test.
float4x4 c_hullToClip
float4 c_debugColour = 1 0 1 1
blendstate NoColour
  writemask0 0
end
depthstencilstate Test
  depth true
  depthwrite false
  depthfunc 3
end
depthstencilstate Always
  depth false
  depthwrite false
end
vertexshader VSHull
vs_2_0
dcl_position v0
dp4 oPos.x, v0, c0
dp4 oPos.y, v0, c1
dp4 oPos.z, v0, c2
dp4 oPos.w, v0, c3
end
pixelshader PSColour
ps_2_0
mov oC0, c0
end
technique Portal
  blend NoColour
  depthstencil Test
  shaders VSHull PSColour
  vsfloat 0 c_hullToClip
  psfloat 0 c_debugColour
end
technique PortalDebug
  depthstencil Test
  shaders VSHull PSColour
  vsfloat 0 c_hullToClip
  psfloat 0 c_debugColour
end
technique ExtrudedHullDebug
  depthstencil Always
  shaders VSHull PSColour
  vsfloat 0 c_hullToClip
  psfloat 0 c_debugColour
end
