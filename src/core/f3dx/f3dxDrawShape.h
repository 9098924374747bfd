// The base of the kit's immediate-mode 2D and 3D drawers: the three built-in
// shape effects (untextured, text, textured), four vertex layouts, nine
// vertex batches and the mapping from pixel coordinates to clip space
// (clip = (pixel - offset) x scale). It draws nothing itself: the four
// drawing operations belong to the subclass (the font drawer). Device
// objects are made and released on the kernel's render thread when a
// kernel runs, else on the calling thread.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dTexture;
class f3dVertexBuffer;
class f3dVertexDeclaration;
class f3dxContext;
class f3dxEffect;
struct f3dxEffectParameter;
struct fFontGlyphRun;

// A vertex batch: CPU storage of `capacity` vertices (the drawer's 2D or 3D
// capacity counts vertices) and a dynamic vertex buffer of
// the same size; the counters are the subclass's.
struct f3dxShapeBatch {
  uint32_t capacity;
  uint32_t counters[4];
  uint8_t* storage;
  f3dVertexBuffer* buffer;
  uint32_t spare[3];
  f3dDevice* device;
  uint32_t verticesPerItem;
  uint32_t primitive;
  uint32_t stride;
  f3dVertexDeclaration* declaration;
};

class f3dxDrawShape {
 public:
  enum Layout : uint32_t { k3DColoured, k2DColoured, k3DTextured, k2DTextured, kLayoutCount };
  static constexpr uint32_t kBatchCount = 9;

  f3dxDrawShape(f3dxContext* context, uint32_t capacity2D, uint32_t capacity3D);
  virtual ~f3dxDrawShape();
  f3dxDrawShape(const f3dxDrawShape&) = delete;
  f3dxDrawShape& operator=(const f3dxDrawShape&) = delete;

  // The subclass's drawing operations (the font drawer's texture, measure
  // and the two layouts); their arguments are the subclass's.
  virtual f3dTexture* GetFontTexture() = 0;
  virtual int32_t MeasureString(float size, const char* text, fFontGlyphRun* result) = 0;
  virtual int32_t LayoutStringOriented(float size, float horizontalScale, const char* text, const uint16_t* wide,
                                       float* positions, uint32_t* colours, float* texcoords, uint32_t stride,
                                       uint16_t* indices, uint32_t baseVertex, const float* axes, const float* origin,
                                       uint32_t colour, fFontGlyphRun* run) = 0;
  virtual int32_t LayoutString(float size, float horizontalScale, const char* text, float* positions, uint32_t* colours,
                               float* texcoords, uint32_t stride, uint16_t* indices, uint32_t baseVertex,
                               const float* origin, uint32_t colour, fFontGlyphRun* run) = 0;

  void SetTargetSize(uint32_t width, uint32_t height);
  void SetOffset(const float offset[4]);
  void SetPixelScale(float s);

  // True when every device object and effect was made.
  bool Complete() const { return m_complete; }
  f3dDevice* Device() const { return m_device; }
  f3dxContext* Context() const { return m_context; }
  const float* Offset() const { return m_offset; }
  const float* Scale() const { return m_scale; }
  uint32_t TargetWidth() const { return m_width; }
  uint32_t TargetHeight() const { return m_height; }
  f3dxShapeBatch& Batch(uint32_t i) { return m_batches[i]; }
  f3dVertexDeclaration* Declaration(uint32_t layout) const { return m_declarations[layout]; }
  f3dxEffect* PrimitiveEffect() const { return m_effects[0]; }
  f3dxEffect* FontEffect() const { return m_effects[1]; }
  f3dxEffect* TexturedEffect() const { return m_effects[2]; }
  // "c_transform" of the primitive, font and textured effects (0, 1, 2).
  f3dxEffectParameter* Transform(uint32_t effect) const { return m_transform[effect]; }
  f3dxEffectParameter* FontTextureParameter() const { return m_fontTexture; }
  f3dxEffectParameter* TextureParameter() const { return m_texture; }

 private:
  static void RunCreate(void* self);
  static void RunRelease(void* self);
  void Create();
  void Release();
  bool MakeBatch(f3dxShapeBatch& batch, uint32_t verticesPerItem, uint32_t primitive, uint32_t layout,
                 uint32_t capacity);
  void DestroyBatch(f3dxShapeBatch& batch);

  f3dVertexDeclaration* m_declarations[kLayoutCount] = {};
  f3dDevice* m_device = nullptr;
  f3dxContext* m_context;
  f3dxEffect* m_effects[3] = {};
  f3dxEffectParameter* m_transform[3] = {};
  f3dxEffectParameter* m_fontTexture = nullptr;
  f3dxEffectParameter* m_texture = nullptr;
  f3dxShapeBatch m_batches[kBatchCount] = {};
  uint32_t m_width = 0, m_height = 0;
  alignas(16) float m_offset[4] = {};
  alignas(16) float m_scale[4] = {};
  uint32_t m_state[2] = {};
  uint32_t m_capacity2D, m_capacity3D;
  bool m_complete = false;
};
