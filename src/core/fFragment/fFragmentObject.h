// Fragment objects and what the Geometry stage sorts them by: the per-pass
// client table (frModelTextureSet), the material instance with one pass
// binding per pass, and the binding's place in its bucket's list. Objects,
// tables, instances and bindings are reference-counted; the last release
// destroys them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/fFragment/fFragmentPass.h"

class f3dDevice;
class f3dxEffect;
class fFragmentMaterialCaches;
class fFragmentStage;

// The pipeline's allocation of material instances and pass bindings:
// 16-byte aligned kit-heap blocks.
void* fFragmentHeapAlloc(size_t size);
void fFragmentHeapFree(void* block);

// A pass binding: the bucket a material draws into in one pass. It is linked
// at the end of its bucket's list; its number there is part of the sort key.
class fFragmentPassBinding : public fFragmentCounted {
 public:
  explicit fFragmentPassBinding(fFragmentBucket* bucket);
  ~fFragmentPassBinding() override;
  static void* operator new(size_t size) { return fFragmentHeapAlloc(size); }
  static void operator delete(void* block) { fFragmentHeapFree(block); }
  fFragmentPassBinding(const fFragmentPassBinding&) = delete;
  fFragmentPassBinding& operator=(const fFragmentPassBinding&) = delete;

  fFragmentBucket* Bucket() const { return m_bucket; }
  uint16_t Number() const { return m_number; }
  void SetNumber(uint16_t number) { m_number = number; }
  uint16_t EffectPassCount() const { return m_effectPasses; }
  void SetEffectPassCount(uint16_t count) { m_effectPasses = count; }
  static fFragmentPassBinding* FromLink(const fFragmentLink* link) {
    return static_cast<fFragmentPassBinding*>(link->object);
  }
  // The effect instance the draw loop applies, one reference held; none
  // means the binding's items are skipped.
  f3dxEffect* Effect() const { return m_effect; }
  void SetEffect(f3dxEffect* effect);
  // Copies the binding's per-object parameters into its effect before its
  // items draw; a binding without a parameter block has nothing to copy.
  virtual void ApplyParameters() {}

 private:
  fFragmentLink m_link;
  fFragmentBucket* m_bucket;
  f3dxEffect* m_effect = nullptr;
  uint16_t m_effectPasses = 0;
  uint16_t m_number = 0xFFFF;
};

// How a material is drawn in each pass: one binding per pass (none where it
// is not drawn).
class fFragmentMaterialInstance : public fFragmentCounted {
 public:
  explicit fFragmentMaterialInstance(fFragmentRenderLayer* layer);
  ~fFragmentMaterialInstance() override;  // releases every binding
  static void* operator new(size_t size) { return fFragmentHeapAlloc(size); }
  static void operator delete(void* block) { fFragmentHeapFree(block); }
  fFragmentMaterialInstance(const fFragmentMaterialInstance&) = delete;
  fFragmentMaterialInstance& operator=(const fFragmentMaterialInstance&) = delete;

  fFragmentPassBinding* Binding(uint32_t passIndex) const {
    return passIndex < kFragmentMaxPasses ? m_bindings[passIndex] : nullptr;
  }
  // Takes over the caller's reference; the previous binding is released.
  void SetBinding(uint32_t passIndex, fFragmentPassBinding* binding);
  fFragmentRenderLayer* Layer() const { return m_layer; }
  // The instance's name in the shared name table ("" and 0 for none).
  const fString& NameText() const { return m_nameText; }
  uint16_t NameId() const { return m_nameId; }
  void SetName(const char* text, uint16_t id) {
    m_nameText = text;
    m_nameId = id;
  }

 private:
  friend class fFragmentMaterialCaches;
  fFragmentPassBinding* m_bindings[kFragmentMaxPasses] = {};
  fFragmentRenderLayer* m_layer;
  fString m_nameText;
  uint16_t m_nameId = 0;
  // The layer's cache and the node holding this instance, so destruction
  // can take it out; null for an instance made outside the cache.
  fFragmentMaterialCaches* m_cache = nullptr;
  void* m_cacheNode = nullptr;
};

// The per-pass client table shared by renderable objects: 9 client
// references indexed by pass index, starting as the layer's passes' default
// clients (a model instance's light sets).
class frModelTextureSet : public fFragmentCounted {
 public:
  // Copies each pass's default client, one reference each; passes the
  // layer does not have leave their slot empty.
  explicit frModelTextureSet(fFragmentRenderLayer* layer);
  ~frModelTextureSet() override;  // releases every client
  frModelTextureSet(const frModelTextureSet&) = delete;
  frModelTextureSet& operator=(const frModelTextureSet&) = delete;

  fFragmentPassClient* Client(uint32_t passIndex) const {
    return passIndex < kFragmentMaxPasses ? m_clients[passIndex] : nullptr;
  }
  // The client gains a reference; the slot's previous client loses one.
  void SetClient(uint32_t passIndex, fFragmentPassClient* client);

 private:
  fFragmentPassClient* m_clients[kFragmentMaxPasses] = {};
};

// One drawable thing a stage sorts and draws. Stages sort records that point
// to objects (an object may be listed more than once), and note the object's
// last key and bucket order here.
class fFragmentObject {
 public:
  explicit fFragmentObject(fFragmentStage* stage);
  virtual ~fFragmentObject();  // releases the client table and the material instance
  fFragmentObject(const fFragmentObject&) = delete;
  fFragmentObject& operator=(const fFragmentObject&) = delete;

  // Called by the draw loop: once before the object's first effect pass, once
  // per effect pass, once after the last.
  virtual void Setup(f3dDevice* device) = 0;
  virtual void Draw(f3dDevice* device) = 0;
  virtual void Finish(f3dDevice* device) {}

  void SetMaterialInstance(fFragmentMaterialInstance* instance);
  void SetPassClient(uint32_t passIndex, fFragmentPassClient* client);
  fFragmentMaterialInstance* MaterialInstance() const { return m_material; }
  fFragmentPassClient* PassClient(uint32_t passIndex) const {
    return m_clients ? m_clients->Client(passIndex) : nullptr;
  }
  fFragmentStage* Stage() const { return m_stage; }

  uint32_t sortKey = 0;  // its key in the current pass
  float position[3] = {0.0f, 0.0f, 0.0f};
  float radius = 0.0f;
  uint32_t bucketOrder = 0;  // its bucket's order number in the current pass

 private:
  fFragmentStage* m_stage;
  fFragmentMaterialInstance* m_material = nullptr;
  frModelTextureSet* m_clients = nullptr;
};
