// The game's fixed configuration of the fFragment pipeline: the objects the
// application's render set-up makes (owned by the application, released in
// the set-up's own order), the game's final node, and the per-frame feeds
// from the current game state's settings into depth of field, fog and glare.
// The chain: main node (buckets 0-13) -> scene-texture node (14-18) -> camera
// node (depth of field) -> glare node (19) -> late node (20-21) -> [copy node
// when the scene is scaled] -> final node, which draws into the back buffer
// and then flushes the 2D trails and the GUI over every post effect.
#pragma once
#include <cstdint>

#include "Code/Game/RenderSettings.h"
#include "core/fFragment/fFragmentRenderGraph.h"
#include "core/runtime/fString.h"

class QuendrickApp;
class fFragmentRenderLayer;
class fFragmentSceneStage;
class fFragmentLandscapeStage;
class frModelRenderer;
class fFragmentHDR;
class fFragmentDOF2;
class fFragmentCameraNode;
class fFragmentGlare;
class fFragmentView;
class fFragmentRenderNode;
class fFragmentSceneTextureNode;
class fFragmentSceneNode;
class fFragmentCopyNode;
class fFragmentLightScatter;
class fFragmentFogSettings;
class LightManager;
class LevelList;
class ProjectedShadowSet;
class ObjectManager;
class SpriteEffect;
class SpriteRenderer;
class fFontDrawShape;
class FreeCamera;

// Derives from the kit's node; execute is the game's own.
class GameFinalNode : public fFragmentNode {
 public:
  GameFinalNode(fFragmentRenderGraph* graph, QuendrickApp* app);
  // The block (the post-processed scene into the back buffer), then the
  // frame's sprite batches, the 2D trails and the GUI; in a split-screen
  // frame the application takes each cell's scene first, and the overlays
  // go over the last cell's run only.
  void Execute() override;

 private:
  QuendrickApp* m_app;
};

// Everything the render set-up makes; null where an object does not exist
// (yet: the object manager comes with its own module). The light manager and
// the level list are the application's own members.
struct GameRenderObjects {
  fFragmentRenderLayer* layer = nullptr;
  fFragmentSceneStage* sceneStage1 = nullptr;
  fFragmentLandscapeStage* landscapeStage = nullptr;
  frModelRenderer* modelStage = nullptr;
  fFragmentSceneStage* sceneStage2 = nullptr;
  fFragmentHDR* hdr = nullptr;
  fFragmentDOF2* dof = nullptr;
  fFragmentCameraNode* cameraNode = nullptr;
  fFragmentGlare* glare = nullptr;
  fFragmentView* view = nullptr;
  fFragmentRenderNode* mainNode = nullptr;
  fFragmentSceneTextureNode* sceneTextureNode = nullptr;
  fFragmentSceneNode* glareNode = nullptr;
  fFragmentRenderNode* lateNode = nullptr;
  fFragmentCopyNode* copyNode = nullptr;
  GameFinalNode* finalNode = nullptr;
  fFragmentLightScatter* lightScatter = nullptr;
  fFragmentFogSettings* fog = nullptr;
  SpriteRenderer* spriteRenderer = nullptr;
  SpriteEffect* spriteEffect = nullptr;  // the 2D trail renderer, which also draws the sprites
  ProjectedShadowSet* shadows = nullptr;
  ObjectManager* objects = nullptr;  // the one shared by every sub-game's world
  fFontDrawShape* fontDrawers[2] = {};  // on the application's effect context
  FreeCamera* freeCamera = nullptr;  // made from the view camera; nothing steps it
};

// The font drawers' vertex capacities, and the free camera's settings.
constexpr uint32_t kFontDrawerCapacity2D = 15360, kFontDrawerCapacity3D = 5120;
constexpr float kFreeCameraAngle = 2.0943952f, kFreeCameraSpeed = 5.0f, kFreeCameraFineSpeed = 0.3f;

// Clear values and bucket range of a scene node of the game's chain.
struct GameSceneNodeSetup {
  uint32_t firstBucket, bucketCount;
  uint32_t clearFlags;
  uint32_t clearColour;  // A8R8G8B8
};
constexpr GameSceneNodeSetup kMainNodeSetup = {0, 14, kClearAll, 0x00000000u};
constexpr GameSceneNodeSetup kSceneTextureNodeSetup = {14, 5, 0, 0xFF323232u};
constexpr GameSceneNodeSetup kGlareNodeSetup = {19, 1, 0, 0xFF323232u};
constexpr GameSceneNodeSetup kLateNodeSetup = {20, 2, 0, 0xFF323232u};

constexpr uint32_t kShadowPassBuckets = 22;
constexpr const char* kShadowPassTechnique = "_QKWriteShadow";
constexpr uint32_t kGameFogColour = 0xFF3BAA8Cu;
constexpr float kFogFirstDistance = 7.0f, kFogSecondDistance = 36.0f;

// "_Win32\\" followed by the name in lower case.
fString PlatformPath(const char* name);

// Near blur on with (near start, value 6) when the settings are on and value
// 6 lies below near start; far blur on with (far start, value 7) when they
// are on and far start lies below value 7; each off otherwise.
void ApplyDepthOfField(const DOFSettings& settings, fFragmentCameraNode* node);
// On when value 1 is above 0 and the mode is not 0; colour as four floats
// with end for alpha; distances value 2 then value 1.
void ApplyFog(const FogSettings& settings, fFragmentFogSettings* fog);
// On: the node's glare block takes hasColour, float 1, float 2, float 8,
// float 3 and the colour, in that order; off: only the block is switched off.
void ApplyBloom(const BloomSettings& settings, fFragmentSceneNode* node);
