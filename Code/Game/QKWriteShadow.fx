# The shadow-writing technique of the projected shadows' pass: a caster
# drawn into its slot's 128 x 128 map leaves the shadow colour where it
# stands, over the map's transparent black. The globals hold the view's
# world-to-clip matrix as columns, so one dp4 a clip coordinate.
float4x4 gWorldToClipMatrix global
float4 gQKShadowColour global
rasterstate NoCull
  cull 0
end
depthstencilstate NoDepth
  depth false
  depthwrite false
end
vertexshader VS
vs_2_0
dcl_position v0
def c4, 0, 0, 0, 1
mov r0, v0
mov r0.w, c4.w
dp4 oPos.x, r0, c0
dp4 oPos.y, r0, c1
dp4 oPos.z, r0, c2
dp4 oPos.w, r0, c3
end
pixelshader PS
ps_2_0
mov oC0, c0
end
technique _QKWriteShadow
  raster NoCull
  depthstencil NoDepth
  shaders VS PS
  vsfloat 0 gWorldToClipMatrix
  psfloat 0 gQKShadowColour
end
