// The render layer's two caches of shared draw descriptions: material
// instances keyed by {material data, layout, block, name id, flag} and pass
// bindings keyed by {bucket, technique, layout, block}. Equal requests share
// one object. The caches hold no references: an object leaves its cache when
// its last reference goes. Also here: the pass bindings the caches make
// (with their own effect instance, layout, block and resolved handles) and
// fFragmentRenderable, the fragment object made from a material handle.
#pragma once
#include <cstdint>

#include "core/fFragment/fFragmentObject.h"
#include "core/runtime/OrderedMap.h"
#include "core/runtime/fPool.h"

class f3dxEffect;
class fFragmentParameterBlock;
class fFragmentParameterLayout;
class fResHandle;
struct f3dxEffectParameter;

// A pass binding made for a material: the bucket, the technique effect of
// the material for the pass (one reference), the effect instance it draws
// with (the technique itself, or a clone holding the layout's values), the
// layout and block (one reference each) and the block's handles.
class fFragmentMaterialPassBinding final : public fFragmentPassBinding {
 public:
  fFragmentMaterialPassBinding(fFragmentMaterialCaches* cache, fFragmentBucket* bucket, f3dxEffect* technique,
                               fFragmentParameterLayout* layout, fFragmentParameterBlock* block);
  ~fFragmentMaterialPassBinding() override;

  void ApplyParameters() override;
  f3dxEffect* Technique() const { return m_technique; }
  fFragmentParameterLayout* Layout() const { return m_layout; }
  fFragmentParameterBlock* Block() const { return m_block; }
  f3dxEffectParameter* const* Handles() const { return m_handles; }

 private:
  friend class fFragmentMaterialCaches;
  f3dxEffect* m_technique;
  fFragmentParameterLayout* m_layout;
  fFragmentParameterBlock* m_block;
  f3dxEffectParameter** m_handles = nullptr;
  fFragmentMaterialCaches* m_cache;
  void* m_cacheNode = nullptr;
};

class fFragmentMaterialCaches {
 public:
  struct InstanceKey {
    uintptr_t data, layout, block;
    uint16_t name;
    uint8_t flag;
  };
  struct BindingKey {
    uintptr_t bucket, technique, layout, block;
  };
  struct InstanceLess {
    static bool Less(const InstanceKey& a, const InstanceKey& b);
  };
  struct BindingLess {
    static bool Less(const BindingKey& a, const BindingKey& b);
  };

  fFragmentMaterialCaches() = default;
  // Instances still held elsewhere lose their bindings and leave the cache;
  // bindings left after that are released until the cache is empty.
  ~fFragmentMaterialCaches();
  fFragmentMaterialCaches(const fFragmentMaterialCaches&) = delete;
  fFragmentMaterialCaches& operator=(const fFragmentMaterialCaches&) = delete;

  // The instance of the key with one more reference, or null (then `node`
  // receives the key's new map node for Enter).
  fFragmentMaterialInstance* FindInstance(const InstanceKey& key, void** node);
  void EnterInstance(void* node, fFragmentMaterialInstance* instance);
  fFragmentMaterialPassBinding* FindBinding(const BindingKey& key, void** node);
  void EnterBinding(void* node, fFragmentMaterialPassBinding* binding);
  // Called by the objects' destructors.
  void Forget(fFragmentMaterialInstance* instance);
  void Forget(fFragmentMaterialPassBinding* binding);

  uint32_t InstanceCount() const { return m_instances.Count(); }
  uint32_t BindingCount() const { return m_bindings.Count(); }

 private:
  using InstanceMap = PooledOrderedMap<InstanceKey, fFragmentMaterialInstance*, InstanceLess>;
  using BindingMap = PooledOrderedMap<BindingKey, fFragmentMaterialPassBinding*, BindingLess>;
  static constexpr uint32_t kPoolBlockBytes = 4096;

  // Declared before the maps, so the pools outlive the nodes they hold.
  fPool m_instanceNodes{GetDefaultAllocator(), sizeof(InstanceMap::Node), kPoolBlockBytes};
  fPool m_bindingNodes{GetDefaultAllocator(), sizeof(BindingMap::Node), kPoolBlockBytes};
  InstanceMap m_instances{&m_instanceNodes};
  BindingMap m_bindings{&m_bindingNodes};
};

// A fragment object drawn with a material: its instance comes from the
// stage's layer for the handle, layout and block (flag false, name id 0).
class fFragmentRenderable : public fFragmentObject {
 public:
  fFragmentRenderable(fFragmentStage* stage, const fResHandle& material, fFragmentParameterLayout* layout,
                      fFragmentParameterBlock* block);
};
