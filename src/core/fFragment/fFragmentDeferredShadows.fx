# The deferred-shadow effect. Every technique draws the full-screen
# triangle over the node's depth texture (c_depthTexture holds view depth
# in .r). A pixel's view position is (x z / P00, y z / P11, z) from the
# inverse projection; c_viewMatrix turns it camera-relative; the cascade is
# the first whose end distance lies beyond z, and its U, V and depth rows
# (camera-relative, from the shadow code) give the atlas point. A tap is lit
# when the atlas depth is not nearer than the pixel's; past the last
# cascade's end the pixel is lit, and the fade data (1 / width, on) fades
# the shadow out towards that end. Output: the lit fraction in every channel.
# "OneTapPCF" one tap; "FiveTapPCF" the centre and four taps one atlas
# texel away (c_shadowMapSize.zw); the jitter techniques take two offsets
# from each of their 2, 3 or 4 jitter textures (tiled once per 32 screen
# pixels), each used on both sides of the centre (8, 12, 16 taps), scaled
# by the cascade's radius z c_sampleJitterScaleOffset.xy + .zw in atlas
# units; they also move each pixel's cascade boundaries by its frustum
# jitter value (tiled like the kernels, less one half) times
# c_frustumJitterScales, so the boundaries dither. "Blur" averages
# c_shadowTexture over a cross of five texels. The kernels multiply the
# result by c_projectedTexture's red at (U, V) of the camera-relative
# position (c_projectedTextureU, V) when c_projectedTextureEnable.x is 1.
# c_texelSize: (1 / width, 1 / height, width / 32, height / 32).
float4x4 c_invProjMatrix
float4x4 c_viewMatrix
float4 c_shadowUs[4]
float4 c_shadowVs[4]
float4 c_shadowDepths[4]
float4 c_shadowEndDistances = 15 50 150 350
float4 c_shadowMapSize = 2048 2048 0.00048828125 0.00048828125
float4 c_shadowFadeData = 0 0 0 0
float4 c_shadowClearColour = 1 1 1 1
float4 c_unpackZ = 1 0 0 0
float4 c_texelSize = 0 0 0 0
int c_lastFrustum = 3
float4 c_shadowKernelMADDs = 512 512 -256 -256
float4 c_sampleJitterScaleOffset[4]
float4 c_frustumJitterScales = 0 0 0 0
float4 c_projectedTextureU = 0 0 0 0
float4 c_projectedTextureV = 0 0 0 0
float4 c_projectedTextureEnable = 0 0 0 0
texture c_shadowTexture
texture c_depthTexture
texture c_sampleJitterTextures[4]
texture c_frustumJitterTexture
texture c_projectedTexture
samplerstate PointClamp
  filter 0
  addressu 2
  addressv 2
  maxmip 0
end
samplerstate LinearClamp
  filter 6
  addressu 2
  addressv 2
  maxmip 0
end
samplerstate PointWrap
  filter 0
  addressu 0
  addressv 0
  maxmip 0
end
vertexshader VSFullScreen
vs_2_0
dcl_position v0
dcl_texcoord v1
mov oPos, v0
mov oT0.xy, v1.xy
end
pixelshader PSOneTap
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s7
def c31, 0, 1, 2, 0.5
texld r0, t0, s0
mad r1.x, t0.x, c31.z, -c31.y
mad r1.y, t0.y, -c31.z, c31.y
mul r1.xy, r1, r0.x
mul r2.x, r1.x, c0.x
mul r2.y, r1.y, c1.y
mov r2.z, r0.x
dp3 r3.x, r2, c4
dp3 r3.y, r2, c5
dp3 r3.z, r2, c6
mov r3.w, c31.y
dp4 r4.x, r3, c11
dp4 r4.y, r3, c15
dp4 r4.z, r3, c19
dp4 r5.x, r3, c10
dp4 r5.y, r3, c14
dp4 r5.z, r3, c18
sub r6.x, r0.x, c20.z
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c9
dp4 r5.y, r3, c13
dp4 r5.z, r3, c17
sub r6.x, r0.x, c20.y
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c8
dp4 r5.y, r3, c12
dp4 r5.z, r3, c16
sub r6.x, r0.x, c20.x
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c25
dp4 r5.y, r3, c26
texld r5, r5, s7
lrp r0.y, c27.x, r5.x, c31.y
texld r7, r4, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
mov r9, r7.x
sub r6.x, r0.x, c20.w
cmp r9, r6.x, c31.y, r9
sub r10.x, c20.w, r0.x
mul_sat r10.x, r10.x, c22.x
cmp r10.x, -c22.y, c31.y, r10.x
lrp r8, r10.x, r9, c31.y
mul r8, r8, r0.y
mov oC0, r8
end
pixelshader PSFiveTap
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s7
def c30, 0.2, 0, 0, 0
def c31, 0, 1, 2, 0.5
texld r0, t0, s0
mad r1.x, t0.x, c31.z, -c31.y
mad r1.y, t0.y, -c31.z, c31.y
mul r1.xy, r1, r0.x
mul r2.x, r1.x, c0.x
mul r2.y, r1.y, c1.y
mov r2.z, r0.x
dp3 r3.x, r2, c4
dp3 r3.y, r2, c5
dp3 r3.z, r2, c6
mov r3.w, c31.y
dp4 r4.x, r3, c11
dp4 r4.y, r3, c15
dp4 r4.z, r3, c19
dp4 r5.x, r3, c10
dp4 r5.y, r3, c14
dp4 r5.z, r3, c18
sub r6.x, r0.x, c20.z
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c9
dp4 r5.y, r3, c13
dp4 r5.z, r3, c17
sub r6.x, r0.x, c20.y
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c8
dp4 r5.y, r3, c12
dp4 r5.z, r3, c16
sub r6.x, r0.x, c20.x
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c25
dp4 r5.y, r3, c26
texld r5, r5, s7
lrp r0.y, c27.x, r5.x, c31.y
mov r11.xy, r4
texld r7, r11, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
mov r9, r7.x
add r11.x, r4.x, c21.z
mov r11.y, r4.y
texld r7, r11, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
add r9, r9, r7.x
sub r11.x, r4.x, c21.z
mov r11.y, r4.y
texld r7, r11, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
add r9, r9, r7.x
mov r11.x, r4.x
add r11.y, r4.y, c21.w
texld r7, r11, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
add r9, r9, r7.x
mov r11.x, r4.x
sub r11.y, r4.y, c21.w
texld r7, r11, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c31.y, c31.x
add r9, r9, r7.x
mul r9, r9, c30.x
sub r6.x, r0.x, c20.w
cmp r9, r6.x, c31.y, r9
sub r10.x, c20.w, r0.x
mul_sat r10.x, r10.x, c22.x
cmp r10.x, -c22.y, c31.y, r10.x
lrp r8, r10.x, r9, c31.y
mul r8, r8, r0.y
mov oC0, r8
end
pixelshader PSJitter8
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s7
dcl_2d s6
dcl_2d s2
dcl_2d s3
def c30, 0.125, 0, 1, 0.5
texld r0, t0, s0
add r1.x, t0.x, t0.x
add r1.x, r1.x, -c30.z
add r1.y, t0.y, t0.y
add r1.y, c30.z, -r1.y
mul r1.xy, r1, r0.x
mul r2.x, r1.x, c0.x
mul r2.y, r1.y, c1.y
mov r2.z, r0.x
dp3 r3.x, r2, c4
dp3 r3.y, r2, c5
dp3 r3.z, r2, c6
mov r3.w, c30.z
mul r7.xy, t0, c24.zw
texld r7, r7, s6
add r7.x, r7.x, -c30.w
dp4 r4.x, r3, c11
dp4 r4.y, r3, c15
dp4 r4.z, r3, c19
dp4 r5.x, r3, c10
dp4 r5.y, r3, c14
dp4 r5.z, r3, c18
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c9
dp4 r5.y, r3, c13
dp4 r5.z, r3, c17
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c8
dp4 r5.y, r3, c12
dp4 r5.z, r3, c16
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c21
dp4 r5.y, r3, c23
texld r5, r5, s7
lrp r0.y, c31.x, r5.x, c30.z
mov r11, c29
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r11, r6.x, r11, c28
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r11, r6.x, r11, c27
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r11, r6.x, r11, c26
mad r1.x, r0.x, r11.x, r11.z
mad r1.y, r0.x, r11.y, r11.w
mul r2.xy, t0, c24.zw
mov r9, c30.y
texld r3, r2, s2
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s3
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mul r9, r9, c30.x
sub r6.x, r0.x, c20.w
cmp r9, r6.x, c30.z, r9
sub r10.x, c20.w, r0.x
mul_sat r10.x, r10.x, c22.x
cmp r10.x, -c22.y, c30.z, r10.x
lrp r8, r10.x, r9, c30.z
mul r8, r8, r0.y
mov oC0, r8
end
pixelshader PSJitter12
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s7
dcl_2d s6
dcl_2d s2
dcl_2d s3
dcl_2d s4
def c30, 0.08333333333333333, 0, 1, 0.5
texld r0, t0, s0
add r1.x, t0.x, t0.x
add r1.x, r1.x, -c30.z
add r1.y, t0.y, t0.y
add r1.y, c30.z, -r1.y
mul r1.xy, r1, r0.x
mul r2.x, r1.x, c0.x
mul r2.y, r1.y, c1.y
mov r2.z, r0.x
dp3 r3.x, r2, c4
dp3 r3.y, r2, c5
dp3 r3.z, r2, c6
mov r3.w, c30.z
mul r7.xy, t0, c24.zw
texld r7, r7, s6
add r7.x, r7.x, -c30.w
dp4 r4.x, r3, c11
dp4 r4.y, r3, c15
dp4 r4.z, r3, c19
dp4 r5.x, r3, c10
dp4 r5.y, r3, c14
dp4 r5.z, r3, c18
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c9
dp4 r5.y, r3, c13
dp4 r5.z, r3, c17
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c8
dp4 r5.y, r3, c12
dp4 r5.z, r3, c16
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c21
dp4 r5.y, r3, c23
texld r5, r5, s7
lrp r0.y, c31.x, r5.x, c30.z
mov r11, c29
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r11, r6.x, r11, c28
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r11, r6.x, r11, c27
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r11, r6.x, r11, c26
mad r1.x, r0.x, r11.x, r11.z
mad r1.y, r0.x, r11.y, r11.w
mul r2.xy, t0, c24.zw
mov r9, c30.y
texld r3, r2, s2
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s3
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s4
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mul r9, r9, c30.x
sub r6.x, r0.x, c20.w
cmp r9, r6.x, c30.z, r9
sub r10.x, c20.w, r0.x
mul_sat r10.x, r10.x, c22.x
cmp r10.x, -c22.y, c30.z, r10.x
lrp r8, r10.x, r9, c30.z
mul r8, r8, r0.y
mov oC0, r8
end
pixelshader PSJitter16
ps_2_0
dcl t0.xy
dcl_2d s0
dcl_2d s1
dcl_2d s7
dcl_2d s6
dcl_2d s2
dcl_2d s3
dcl_2d s4
dcl_2d s5
def c30, 0.0625, 0, 1, 0.5
texld r0, t0, s0
add r1.x, t0.x, t0.x
add r1.x, r1.x, -c30.z
add r1.y, t0.y, t0.y
add r1.y, c30.z, -r1.y
mul r1.xy, r1, r0.x
mul r2.x, r1.x, c0.x
mul r2.y, r1.y, c1.y
mov r2.z, r0.x
dp3 r3.x, r2, c4
dp3 r3.y, r2, c5
dp3 r3.z, r2, c6
mov r3.w, c30.z
mul r7.xy, t0, c24.zw
texld r7, r7, s6
add r7.x, r7.x, -c30.w
dp4 r4.x, r3, c11
dp4 r4.y, r3, c15
dp4 r4.z, r3, c19
dp4 r5.x, r3, c10
dp4 r5.y, r3, c14
dp4 r5.z, r3, c18
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c9
dp4 r5.y, r3, c13
dp4 r5.z, r3, c17
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c8
dp4 r5.y, r3, c12
dp4 r5.z, r3, c16
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r4.xyz, r6.x, r4, r5
dp4 r5.x, r3, c21
dp4 r5.y, r3, c23
texld r5, r5, s7
lrp r0.y, c31.x, r5.x, c30.z
mov r11, c29
mad r6.x, r7.x, c25.z, r0.x
sub r6.x, r6.x, c20.z
cmp r11, r6.x, r11, c28
mad r6.x, r7.x, c25.y, r0.x
sub r6.x, r6.x, c20.y
cmp r11, r6.x, r11, c27
mad r6.x, r7.x, c25.x, r0.x
sub r6.x, r6.x, c20.x
cmp r11, r6.x, r11, c26
mad r1.x, r0.x, r11.x, r11.z
mad r1.y, r0.x, r11.y, r11.w
mul r2.xy, t0, c24.zw
mov r9, c30.y
texld r3, r2, s2
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s3
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s4
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
texld r3, r2, s5
mad r5.xy, r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.xy, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mad r5.xy, -r3.zw, r1, r4
texld r7, r5, s1
sub r7.x, r7.x, r4.z
cmp r7.x, r7.x, c30.z, c30.y
add r9, r9, r7.x
mul r9, r9, c30.x
sub r6.x, r0.x, c20.w
cmp r9, r6.x, c30.z, r9
sub r10.x, c20.w, r0.x
mul_sat r10.x, r10.x, c22.x
cmp r10.x, -c22.y, c30.z, r10.x
lrp r8, r10.x, r9, c30.z
mul r8, r8, r0.y
mov oC0, r8
end
pixelshader PSBlur
ps_2_0
dcl t0.xy
dcl_2d s0
def c30, 0.2, 0, 0, 0
texld r0, t0, s0
add r1.xy, t0, c24
sub r2.xy, t0, c24
mov r3.x, t0.x
add r3.y, t0.y, c24.y
add r4.x, t0.x, c24.x
mov r4.y, t0.y
texld r1, r1, s0
texld r2, r2, s0
texld r3, r3, s0
texld r4, r4, s0
add r0, r0, r1
add r0, r0, r2
add r0, r0, r3
add r0, r0, r4
mul r0, r0, c30.x
mov oC0, r0
end
technique OneTapPCF
  shaders VSFullScreen PSOneTap
  psfloat 0 c_invProjMatrix c_viewMatrix c_shadowUs c_shadowVs c_shadowDepths c_shadowEndDistances c_shadowMapSize c_shadowFadeData skip:32 c_projectedTextureU c_projectedTextureV c_projectedTextureEnable
  pstextures 0 c_depthTexture PointClamp 1 c_shadowTexture PointClamp 7 c_projectedTexture LinearClamp
end
technique FiveTapPCF
  shaders VSFullScreen PSFiveTap
  psfloat 0 c_invProjMatrix c_viewMatrix c_shadowUs c_shadowVs c_shadowDepths c_shadowEndDistances c_shadowMapSize c_shadowFadeData skip:32 c_projectedTextureU c_projectedTextureV c_projectedTextureEnable
  pstextures 0 c_depthTexture PointClamp 1 c_shadowTexture PointClamp 7 c_projectedTexture LinearClamp
end
technique EightJitterTap
  shaders VSFullScreen PSJitter8
  psfloat 0 c_invProjMatrix c_viewMatrix c_shadowUs c_shadowVs c_shadowDepths c_shadowEndDistances c_projectedTextureU c_shadowFadeData c_projectedTextureV c_texelSize c_frustumJitterScales c_sampleJitterScaleOffset skip:16 c_projectedTextureEnable
  pstextures 0 c_depthTexture PointClamp 1 c_shadowTexture PointClamp 2 c_sampleJitterTextures[0] PointWrap 3 c_sampleJitterTextures[1] PointWrap 6 c_frustumJitterTexture PointWrap 7 c_projectedTexture LinearClamp
end
technique TwelveJitterTap
  shaders VSFullScreen PSJitter12
  psfloat 0 c_invProjMatrix c_viewMatrix c_shadowUs c_shadowVs c_shadowDepths c_shadowEndDistances c_projectedTextureU c_shadowFadeData c_projectedTextureV c_texelSize c_frustumJitterScales c_sampleJitterScaleOffset skip:16 c_projectedTextureEnable
  pstextures 0 c_depthTexture PointClamp 1 c_shadowTexture PointClamp 2 c_sampleJitterTextures[0] PointWrap 3 c_sampleJitterTextures[1] PointWrap 4 c_sampleJitterTextures[2] PointWrap 6 c_frustumJitterTexture PointWrap 7 c_projectedTexture LinearClamp
end
technique SixteenJitterTap
  shaders VSFullScreen PSJitter16
  psfloat 0 c_invProjMatrix c_viewMatrix c_shadowUs c_shadowVs c_shadowDepths c_shadowEndDistances c_projectedTextureU c_shadowFadeData c_projectedTextureV c_texelSize c_frustumJitterScales c_sampleJitterScaleOffset skip:16 c_projectedTextureEnable
  pstextures 0 c_depthTexture PointClamp 1 c_shadowTexture PointClamp 2 c_sampleJitterTextures[0] PointWrap 3 c_sampleJitterTextures[1] PointWrap 4 c_sampleJitterTextures[2] PointWrap 5 c_sampleJitterTextures[3] PointWrap 6 c_frustumJitterTexture PointWrap 7 c_projectedTexture LinearClamp
end
technique Blur
  shaders VSFullScreen PSBlur
  psfloat 24 c_texelSize
  pstextures 0 c_shadowTexture PointClamp
end
