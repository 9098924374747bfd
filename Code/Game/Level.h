// One loaded playing area: its overlay in slot 4 (and "_Extra" in slot 5),
// its landscape (one, or a "_summer" and "_winter" pair switched by the
// winter flag), its static collision in a physics world, an optional
// irradiance volume and camera-following backdrop model, and the game time
// the effects read. Every level is listed in the process-wide LevelList,
// through which the application draws the landscapes.
#pragma once
#include <cstdint>

#include "core/fres/fResHandle.h"
#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"
#include "core/runtime/fString.h"

class f3dxEffect;
struct f3dxEffectParameter;
class fFragmentOcclusionQuery;
class fFragmentRenderLayer;
class fFragmentRenderNode;
class fFragmentView;
class fLandscapeInstance;
class fResSymbolSource;
class frModelInstance;
class PhysicsWorld;
class RenderBindingBlock;
class StricmpStringMap;
struct fLandscape;
struct Hitcheck2DData;
struct IrradianceVolume;

// The tag mapper of collision loading: bit 1 or 3 adds bit 6, bit 0 adds
// bit 5, then the season's category mask.
uint32_t MapHitCategory(uint32_t category);

// A level's overlay: this folder of the resource root, then the first five
// characters of the level's name as a folder, then the name.
constexpr const char* kLevelOverlayFolder = "production\\levels";
fString LevelOverlayName(const fString& name);
// The overlay slot that holds the current level's overlay.
constexpr int32_t kLevelOverlaySlot = 4;

// A model drawn around player 0's camera, scaled by 250: an instance on the
// light manager's model stage, made when the model is loaded and the stage
// exists (otherwise only the handle and the placement are kept). The
// instance goes before the handle, so the model outlives it.
class LevelBackdropModel {
 public:
  static constexpr float kScale = 250.0f;
  LevelBackdropModel(const char* name, fResSymbolSource* container);
  ~LevelBackdropModel();
  LevelBackdropModel(const LevelBackdropModel&) = delete;
  LevelBackdropModel& operator=(const LevelBackdropModel&) = delete;
  // At the camera position plus twice its forward row.
  void Place(const Vec4& cameraPosition, const Vec4& cameraForward);
  // Registers the instance for the view (LOD 0, every pass).
  void AddToDrawList(fFragmentView* view);
  // The placement the instance is drawn at (rows scaled by 250).
  const Matrix44& Transform() const { return m_transform; }
  const fResHandle& Model() const { return m_model; }
  frModelInstance* Instance() const { return m_instance; }

 private:
  fResHandle m_model;
  frModelInstance* m_instance = nullptr;
  Matrix44 m_transform;
};

class Level {
 public:
  // `materialRenames` (may be null) redirects the landscape's material
  // names, as the render-style fallbacks do.
  Level(const char* name, StricmpStringMap* materialRenames, PhysicsWorld* sharedWorld, const float* frictionFactors,
        const char* irradianceVolume);
  ~Level();
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  void SetWinter(bool on);
  void ReplaceModel(const char* name, uint32_t ignored = 0);
  void Advance(float dt);
  void RenderView(fFragmentView* view, bool isMainView);
  void PrepareFrame(fFragmentRenderNode* mainNode);
  void EndFrame();

  bool Seasonal() const { return m_seasonal != 0; }
  bool Winter() const { return m_winter != 0; }
  uint32_t Season() const { return m_season; }
  StricmpStringMap* MaterialRenames() const { return m_materialRenames; }
  bool HasExtraOverlay() const { return m_extraOverlay != 0; }
  const fString& Name() const { return m_name; }
  // The level's overlay ("production\levels\<first five>\<name>").
  const fString& OverlayName() const { return m_overlayName; }
  // Whether the overlay gave the level ground to stand on: a landscape with
  // pieces to draw, or a collision of which a polygon became ground (a 2D
  // level's landscape is empty). Without either it is an empty void; with a
  // landscape the overlay names but could not load (given up), or of whose
  // pieces none draws, the level is damaged, and its collision (in
  // a 3D level only where blob shadows fall) is no ground.
  bool HasGround() const;
  const fResHandle& Collision() const { return m_collision; }
  // Of the collision's polygons, those that became ground.
  uint32_t GroundPolygons() const { return m_groundPolygons; }
  // The landscape the overlay names was given up: the level is damaged.
  bool LandscapeLost() const { return m_landscapeLost != 0; }
  PhysicsWorld* World() const { return m_physics; }
  // Hands the world the level made to the caller, who deletes it; null when
  // the level shares its world or has none. The level still reads it until
  // it is deleted itself.
  PhysicsWorld* ReleaseOwnWorld();
  fLandscapeInstance* Landscape(uint32_t season) const { return m_landscapes[season & 1]; }
  fFragmentOcclusionQuery* Query(uint32_t season) const { return m_queries[season & 1]; }
  const IrradianceVolume* Irradiance() const { return m_irradiance; }
  LevelBackdropModel* Backdrop() const { return m_backdrop; }
  float GameTime() const { return m_gameTime; }
  // A level made inside a frame's advance has its first own advance in the
  // next frame; until then nothing made with it has been advanced or posed.
  bool HasAdvanced() const { return m_advanced != 0; }
  // A level with ground to draw (a 3D level) takes the sun's shadows; the
  // 2D levels' empty landscapes do not.
  bool WantsSunShadows() const;

 private:
  void MakeLandscape(uint32_t part, const fString& name);
  // Whether the landscape of that part has pieces to draw.
  bool DrawsGround(uint32_t part) const;
  // Notes a landscape the overlay names (its handle finds a symbol) but
  // whose data is not usable.
  void NoteLost(const fResHandle& landscape);
  // One material instance per binding entry of the landscape: the one its
  // name gives, else the layer's default material. Null when it has none.
  RenderBindingBlock* MakeMaterialBindings(const fLandscape* landscape) const;
  // Ground is what the landscape stage draws: a piece with a triangle to draw
  // and, where the level draws through a layer, a material of `block` with a
  // bucket in a main pass. Names the pieces that draw nothing on the log, in
  // one line; false when no piece draws.
  bool KeepsGround(const fLandscape* landscape, RenderBindingBlock* block, const fString& name) const;
  void LoadCollision();

  uint8_t m_seasonal = 0;
  uint8_t m_winter = 0;
  uint32_t m_season = 0;
  uint8_t m_sharesPhysics = 0;
  fResSymbolSource* m_container = nullptr;
  fResHandle m_collision;
  const Hitcheck2DData* m_geometry = nullptr;  // the vetted collision block
  uint32_t m_groundPolygons = 0;               // of it, those that became ground
  fString m_overlayName;
  PhysicsWorld* m_physics = nullptr;
  LevelBackdropModel* m_backdrop = nullptr;
  fString m_name;
  fFragmentRenderLayer* m_layer = nullptr;
  fLandscapeInstance* m_landscapes[2] = {};
  fFragmentOcclusionQuery* m_queries[2] = {};
  fResHandle m_landscapeHandles[2];
  uint8_t m_landscapeLost = 0;  // the overlay names a landscape that did not load or draws nothing
  StricmpStringMap* m_materialRenames;
  fResHandle m_irradianceHandle;
  const IrradianceVolume* m_irradiance = nullptr;
  float m_gameTime = 0.0f;
  uint8_t m_advanced = 0;
  f3dxEffect* m_effects = nullptr;
  f3dxEffectParameter* m_gameTimeParameter = nullptr;
  uint8_t m_extraOverlay = 0;
};

class LevelList {
 public:
  LevelList();
  ~LevelList();
  LevelList(const LevelList&) = delete;
  LevelList& operator=(const LevelList&) = delete;
  static LevelList* Get();

  void Add(Level* level);
  // Every occurrence; the others keep their order.
  void Remove(Level* level);
  // Also gives the main node the sun's shadows while a level wants them
  // (two small cascades) and takes them off when none does.
  void PrepareFrame(fFragmentRenderNode* mainNode);
  void EndFrame();
  void RenderView(fFragmentView* view, bool isMainView);
  uint32_t Count() const { return m_levels.Count(); }
  Level* At(uint32_t i) const { return m_levels[i]; }

 private:
  SimpleArray<Level*> m_levels;
};

// The script level library's current level (null when none).
Level* GetCurrentLevel();
void SetCurrentLevel(Level* level);

// A hit of the level ray query.
struct LevelRayHit {
  Vec4 point;
  Vec4 normal;
  float fraction;
};
// The game's ray through the current level's world, from `from` to `to`,
// against the shapes of `include` but never those of category bit 3 (x and
// y take part): true for a hit no further than the end (fraction at most
// 1.0001), with its point, normal and fraction in `hit`.
bool LevelRayQuery(const Vec4& from, const Vec4& to, uint32_t include, LevelRayHit* hit);
