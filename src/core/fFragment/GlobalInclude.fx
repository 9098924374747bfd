# The scene globals every effect of the archive shares, written by the draw
# context. Array sizes: four directional lights, each with a four-cascade
# shadow block; eight spot or point lights, four of them shadowed.
include
int gUseHardwareGammaWrites global = 0
int gEnableHardSkinning global = 0
float3 gCameraDistance global
float3 gCameraPos global
float3 gCameraRight global
float3 gCameraUp global
float3 gCameraForward global
float4 gCameraClipData global
float4x4 gWorldToClipMatrix global
float4x4 gLightingToClipMatrix global
float4x4 gViewMotionCorrectionLS global
float4 gScreenSize global
float3 gAmbientColour global
int gHasDirectionalLights global
int gNumDirectionalLights global
float4 gDirectionalLightDir[4] global
float4 gDirectionalLightDiffuse[4] global
float4 gDirectionalLightSpecular[4] global
int gNumDirectionalShadows global
float4 gDirectionalShadowUs[16] global
float4 gDirectionalShadowVs[16] global
float4 gDirectionalShadowDepths[16] global
float4 gDirectionalShadowEndDistances[4] global
float4 gDirectionalShadowFadeData[4] global
float4 gDirectionalShadowMapSizes[4] global
float4 gDirectionalShadowFrustumSelect[4] global
texture gDirectionalShadowMapTexture[4] global
int gHasSpotLights global
int gNumSpotLights global
float4 gSpotLightPos[8] global
float4 gSpotLightDir[8] global
float4 gSpotLightDiffuse[8] global
float4 gSpotLightSpecular[8] global
float4 gSpotLightData[8] global
int gNumSpotShadows global
float4 gSpotShadowTransform[16] global
float4 gSpotShadowViewport[4] global
float4 gSpotShadowData[4] global
texture gSpotShadowMapTexture global
texture gGlobalShadowMapTexture global
float4x4 gGlobalShadowTransform global
float4 gGlobalShadowScaleOffset global = 1 1 0 0
float gGlobalShadowOpacity global = 0
float4 gShadowBoxTransform[4] global
float4 gShadowBoxData global
float4 gShadowBoxMapSize global
int gShadowBoxEnabled global
texture gShadowBoxMapTexture global
float3 gGroundFogColour global
float3 gGroundFogData0 global
int gFogEnabled global
float3 gDistanceFogData0 global
float3 gDistanceFogColour global
int gInstancingMode global
texture gDeferredShadowTexture global
float4 gShadowTint global = -1 -1 -1 1
float2 gShadowBiasParams global
texture gEnvmapTexture global
float3 gEnvmapParams global
float2 gPixelScale global
texture gLidlLightPosTexture global
texture gLidlLightPosTextureXY global
texture gLidlLightPosTextureZW global
texture gLidlLightSpotTexture global
texture gLidlLightColourTexture global
texture gLidlLightIndexTexture global
float4x4 gLidlTransform global
float gLidlSetOffset global
float gLidlIntensity global
int gLidlMode global
float4 gFurShellData global
texture gAmbientMapTexture global
texture gAmbientMapInteriorTexture global
float4 gLightMappingAutoUVScaleOffset global = 1 1 0 0
float3 gLightMappingExteriorOcclusionColour global
float4 gLightMappingExteriorAOParams global
float3 gLightMappingInteriorOcclusionColour global
float3 gLightMappingInteriorAOParams global
# Published by the scene texture node while it draws: an earlier node's
# colour and depth for screen-distortion materials.
texture gSceneColourTexture global
texture gSceneDepthTexture global
int gSceneTexturesAvailable global = 0
# The HDR binding's scene-wide settings (x: exposure scale).
float4 gHDRParams global = 1 0 0 0
# Light scatter and distance fog, written once a frame by the scatter
# object: coefficients, phase terms, the offset pair, the sun direction and
# the two scatter colours.
float4 gLightScatterData0 global
float4 gLightScatterData1 global
float4 gLightScatterData2 global
float3 gLightScatterSun global = 0 0 1
float3 gLightScatterOutColour global
float3 gLightScatterInColour global
# The glare node's blend of bloom models into the glare buffer.
float gBloomModelBlend global = 1
# The game's own: its platform brightness and its high-end graphics switch.
float gPerPlatformBrightness global = 0
int gHighEndGraphics global = 0
# The game's lighting scale, the level's game time, and the projected
# shadows: their colour, one map transform per slot (rows x, y, the depth
# plane, w) and the four maps.
float gSHLighting_AmbientScale global = 1
float gGameTime global = 0
float4 gQKShadowColour global
float4x4 gQKShadowMapTransform[4] global
texture gQKShadowTexture0 global
texture gQKShadowTexture1 global
texture gQKShadowTexture2 global
texture gQKShadowTexture3 global
# Every effect needs a technique; this one uploads the world-to-clip rows.
technique main
  vsfloat 0 gWorldToClipMatrix
end
