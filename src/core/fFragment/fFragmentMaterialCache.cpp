// Material instances, pass bindings and their caches on the render layer
// (see the header). An instance made while its material is not loaded takes
// fallback material 0's bindings and keeps them; a later request after the
// load is keyed by the loaded data and gets a new instance.
#include "core/fFragment/fFragmentMaterialCache.h"

#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/FragmentMaterial.h"
#include "core/fFragment/fFragmentParameterBlock.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/fres/fResHandle.h"
#include "core/runtime/StricmpStringMap.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fName.h"

// ---- bindings ----

fFragmentMaterialPassBinding::fFragmentMaterialPassBinding(fFragmentMaterialCaches* cache, fFragmentBucket* bucket,
                                                           f3dxEffect* technique, fFragmentParameterLayout* layout,
                                                           fFragmentParameterBlock* block)
    : fFragmentPassBinding(bucket), m_technique(technique), m_layout(layout), m_block(block), m_cache(cache) {
  technique->AddRef();
  SetEffectPassCount(technique->Shared()->m_techniqueCount);
  if (layout) layout->AddRef();
  if (block) block->AddRef();
  if (!layout && !block) {
    SetEffect(technique);
    return;
  }
  // The binding's own copy carries the layout's values and the block's slots.
  if (f3dxEffect* clone = EffectClone(technique)) {
    if (layout) layout->ApplyByName(clone);
    if (block) m_handles = block->ResolveHandles(clone);
    SetEffect(clone);
    clone->Release();
  }
}

fFragmentMaterialPassBinding::~fFragmentMaterialPassBinding() {
  if (m_cache) m_cache->Forget(this);
  m_technique->Release();
  if (m_layout) m_layout->Release();
  if (m_block) m_block->Release();
  MemFree(m_handles);
}

void fFragmentMaterialPassBinding::ApplyParameters() {
  if (m_block && m_handles && Effect()) m_block->Apply(Effect(), m_handles);
}

// ---- the caches ----

namespace {
// The map node behind a `node` word that FindInstance or FindBinding handed
// out (its tree links, as void*); the objects keep it to leave the map.
template <typename Map>
typename Map::iterator NodeAt(Map&, void* node) {
  return typename Map::iterator(static_cast<OrderedMapNodeBase*>(node));
}
}  // namespace

bool fFragmentMaterialCaches::InstanceLess::Less(const InstanceKey& a, const InstanceKey& b) {
  if (a.data != b.data) return a.data < b.data;
  if (a.layout != b.layout) return a.layout < b.layout;
  if (a.block != b.block) return a.block < b.block;
  if (a.name != b.name) return a.name < b.name;
  return a.flag < b.flag;
}

bool fFragmentMaterialCaches::BindingLess::Less(const BindingKey& a, const BindingKey& b) {
  if (a.bucket != b.bucket) return a.bucket < b.bucket;
  if (a.technique != b.technique) return a.technique < b.technique;
  if (a.layout != b.layout) return a.layout < b.layout;
  return a.block < b.block;
}

fFragmentMaterialCaches::~fFragmentMaterialCaches() {
  while (m_instances.Count()) {
    fFragmentMaterialInstance* instance = m_instances.begin()->value;
    Forget(instance);
    for (uint32_t p = 0; p < kFragmentMaxPasses; ++p) instance->SetBinding(p, nullptr);
  }
  // Bindings someone else still holds outlive the cache, detached from it.
  while (m_bindings.Count()) Forget(m_bindings.begin()->value);
}

fFragmentMaterialInstance* fFragmentMaterialCaches::FindInstance(const InstanceKey& key, void** node) {
  bool inserted = false;
  InstanceMap::iterator at = m_instances.FindOrInsertNode(key, &inserted);
  *node = nullptr;
  if (at == m_instances.end()) return nullptr;
  if (!inserted && at->value) {
    at->value->AddRef();
    return at->value;
  }
  *node = at.base();
  return nullptr;
}

void fFragmentMaterialCaches::EnterInstance(void* node, fFragmentMaterialInstance* instance) {
  if (!node) return;
  NodeAt(m_instances, node)->value = instance;
  instance->m_cache = this;
  instance->m_cacheNode = node;
}

fFragmentMaterialPassBinding* fFragmentMaterialCaches::FindBinding(const BindingKey& key, void** node) {
  bool inserted = false;
  BindingMap::iterator at = m_bindings.FindOrInsertNode(key, &inserted);
  *node = nullptr;
  if (at == m_bindings.end()) return nullptr;
  if (!inserted && at->value) {
    at->value->AddRef();
    return at->value;
  }
  *node = at.base();
  return nullptr;
}

void fFragmentMaterialCaches::EnterBinding(void* node, fFragmentMaterialPassBinding* binding) {
  if (!node) return;
  NodeAt(m_bindings, node)->value = binding;
  binding->m_cache = this;
  binding->m_cacheNode = node;
}

void fFragmentMaterialCaches::Forget(fFragmentMaterialInstance* instance) {
  if (instance->m_cache != this || !instance->m_cacheNode) return;
  m_instances.Erase(NodeAt(m_instances, instance->m_cacheNode));
  instance->m_cache = nullptr;
  instance->m_cacheNode = nullptr;
}

void fFragmentMaterialCaches::Forget(fFragmentMaterialPassBinding* binding) {
  if (binding->m_cache != this || !binding->m_cacheNode) return;
  m_bindings.Erase(NodeAt(m_bindings, binding->m_cacheNode));
  binding->m_cache = nullptr;
  binding->m_cacheNode = nullptr;
}

// ---- the layer's requests ----

namespace {
FragmentMaterialData* FallbackData(fFragmentRenderLayer* layer, uint32_t slot) {
  const fResHandle* h = layer->GetDefaultMaterial(slot);
  return h ? static_cast<FragmentMaterialData*>(h->Data()) : nullptr;
}
}  // namespace

fFragmentPassBinding* fFragmentRenderLayer::GetPassBinding(uint32_t passIndex, const fResHandle& material,
                                                           fFragmentParameterLayout* layout,
                                                           fFragmentParameterBlock* block, bool flag) {
  auto* data = static_cast<FragmentMaterialData*>(material.Data());
  if (!data) {
    if (flag) return nullptr;
    data = FallbackData(this, 0);
    if (!data) return nullptr;
  }
  fFragmentBucket* bucket = layout ? ChooseBucketFromLayout(passIndex, layout->Entries(), layout->Count()) : nullptr;
  if (!bucket) {
    const fFragmentMaterialParameters parameters = FragmentMaterial::Parameters(data);
    bucket = ChooseBucket(passIndex, &parameters);
  }
  if (!bucket) return nullptr;
  f3dxEffect* technique = FragmentMaterial::GetPassTechnique(data, passIndex);
  if (!technique) return nullptr;
  if (layout && !layout->HasObjectParameter(technique)) layout = nullptr;
  if (block && !block->HasObjectParameter(technique)) block = nullptr;
  const fFragmentMaterialCaches::BindingKey key{uintptr_t(bucket), uintptr_t(technique), uintptr_t(layout),
                                               uintptr_t(block)};
  void* node = nullptr;
  if (fFragmentMaterialPassBinding* found = m_materialCaches->FindBinding(key, &node)) return found;
  auto* binding = new fFragmentMaterialPassBinding(m_materialCaches, bucket, technique, layout, block);
  m_materialCaches->EnterBinding(node, binding);
  return binding;
}

fFragmentMaterialInstance* fFragmentRenderLayer::GetMaterialInstance(const fResHandle& material,
                                                                     fFragmentParameterLayout* layout,
                                                                     fFragmentParameterBlock* block, bool flag,
                                                                     uint16_t nameId) {
  auto* data = static_cast<FragmentMaterialData*>(material.Data());
  if (!data && !flag) data = FallbackData(this, 0);
  if (!nameId && data) nameId = data->materialName;
  const fFragmentMaterialCaches::InstanceKey key{uintptr_t(data), uintptr_t(layout), uintptr_t(block), nameId,
                                                uint8_t(flag)};
  void* node = nullptr;
  if (fFragmentMaterialInstance* found = m_materialCaches->FindInstance(key, &node)) return found;
  auto* instance = new fFragmentMaterialInstance(this);
  fNameTable* names = SharedNameTable();
  instance->SetName(names && nameId ? names->GetText(nameId) : "", nameId);
  const uint32_t passes = PassCount() < kFragmentMaxPasses ? PassCount() : kFragmentMaxPasses;
  for (uint32_t p = 0; p < passes; ++p)
    if (fFragmentPassBinding* binding = GetPassBinding(p, material, layout, block, flag)) instance->SetBinding(p, binding);
  m_materialCaches->EnterInstance(node, instance);
  return instance;
}

fFragmentMaterialInstance* fFragmentRenderLayer::GetMaterialInstanceByName(
    const char* name, fResSymbolSource* set, OrderedMap<fString, fFragmentParameterLayout*>* layouts,
    OrderedMap<fString, fFragmentParameterBlock*>* blocks, fFragmentParameterLayout* defaultLayout,
    fFragmentParameterBlock* defaultBlock, StricmpStringMap* renames, bool flag) {
  fString use(name ? name : "");
  if (renames)
    if (const fString* renamed = renames->Lookup(use.CStr())) use = *renamed;
  fFragmentParameterLayout* layout = defaultLayout;
  if (layouts)
    if (fFragmentParameterLayout** found = layouts->FindValue(use)) layout = *found;
  fFragmentParameterBlock* block = defaultBlock;
  if (blocks)
    if (fFragmentParameterBlock** found = blocks->FindValue(use)) block = *found;
  FragmentMaterialHandle handle;
  handle.ConstructFromCString(use.CStr(), set, true);
  return GetMaterialInstance(handle, layout, block, flag, 0);
}

// ---- renderables ----

fFragmentRenderable::fFragmentRenderable(fFragmentStage* stage, const fResHandle& material,
                                         fFragmentParameterLayout* layout, fFragmentParameterBlock* block)
    : fFragmentObject(stage) {
  fFragmentRenderLayer* layer = stage ? stage->Layer() : nullptr;
  if (!layer) return;
  fFragmentMaterialInstance* instance = layer->GetMaterialInstance(material, layout, block, false, 0);
  SetMaterialInstance(instance);
  if (instance) instance->Release();
}
