// The 2D trail renderer and the drawing of the sprite batches: one
// process-wide SpriteEffect, made by the render set-up, owns the trails'
// draw records. Each script trail owns one record (its texture and the
// vertices it rebuilds as quads every time it renders); the game's final node
// draws the frame's sprite batches and then every record, after the post
// effects, straight into the back buffer, the trails with player 0's 2D view.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fMaths.h"

class f3dDevice;
class f3dTexture;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
class fResHandle;
class SpriteRenderer;

struct TrailVertex {
  float x, y;
  uint32_t colour;  // copied unchanged
  float u, v;
};
static_assert(sizeof(TrailVertex) == 20, "trail vertex");

struct TrailDrawRecord {
  f3dTexture* texture;  // a counted reference; null draws untextured
  DynArray<TrailVertex> vertices;
};

class SpriteEffect {
 public:
  static constexpr const char* kEffectPath = "effects\\binaries\\win32\\qk2_sprite.fxb";
  static constexpr uint32_t kTexturedTechnique = 0, kUntexturedTechnique = 1;

  // Loads the effect through the kit's file layer; without it records and
  // batches are kept but nothing is drawn. Becomes the process-wide one.
  SpriteEffect(f3dDevice* device, f3dxContext* context, const char* effectPath = kEffectPath);
  ~SpriteEffect();
  SpriteEffect(const SpriteEffect&) = delete;
  SpriteEffect& operator=(const SpriteEffect&) = delete;

  static SpriteEffect* Get();

  bool HasEffect() const { return m_effect != nullptr; }
  DynArray<TrailDrawRecord*>& Records() { return m_records; }
  // Player 0's 2D view over the visible area of their camera, identity
  // without a sub-game, a camera or a screen.
  static Matrix44 TrailViewMatrix();
  // Draws every record that has vertices, in order.
  void Flush();
  // Draws the renderer's batches of this frame, then ends its frame.
  void DrawSprites(SpriteRenderer* renderer);

 private:
  friend struct TextureTrail2D;
  void Draw(const void* vertices, uint32_t count, f3dVertexDeclaration* declaration, f3dTexture* texture,
            const Matrix44& view);

  f3dDevice* m_device;
  f3dxContext* m_context;
  f3dxEffect* m_effect = nullptr;
  f3dVertexDeclaration* m_trailDeclaration = nullptr;
  f3dVertexDeclaration* m_spriteDeclaration = nullptr;
  f3dxEffectParameter* m_viewMatrix = nullptr;
  f3dxEffectParameter* m_baseTexture = nullptr;
  DynArray<TrailDrawRecord*> m_records;
};

// The trail side of the renderer, as the script trails call it.
struct TextureTrail2D {
  // A new record (drawn by the process-wide renderer) holding the handle's
  // texture when it is loaded; null without a renderer or memory.
  static TrailDrawRecord* AddNode(const fResHandle* texture);
  // Removes every listing of the record and frees it.
  static void ReleaseNode(TrailDrawRecord* record);
  static void ClearStrip(TrailDrawRecord* record);
  // Appends the quad p0..p3 as six vertices: (p0 s0 t0) (p3 s1 t1) (p2 s0 t1)
  // (p0 s0 t0) (p1 s1 t0) (p3 s1 t1).
  static void BuildStrip(TrailDrawRecord* record, const Vec4& p0, const Vec4& p1, const Vec4& p2, const Vec4& p3,
                         uint32_t colour, float s0, float t0, float s1, float t1);
};
