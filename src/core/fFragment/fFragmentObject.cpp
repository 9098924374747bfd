// Fragment objects, client tables, material instances and pass bindings
// (see the header): plain reference counting, the last release deletes.
#include "core/fFragment/fFragmentObject.h"

#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentMaterialCache.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentStage.h"
#include "core/runtime/fMemory.h"

void* fFragmentHeapAlloc(size_t size) { return MemAllocAligned(16, size, 0); }
void fFragmentHeapFree(void* block) { MemFree(block); }

fFragmentPassBinding::fFragmentPassBinding(fFragmentBucket* bucket) : m_bucket(bucket) {
  m_link.Init(this);
  if (bucket) bucket->LinkBinding(m_link);
}

fFragmentPassBinding::~fFragmentPassBinding() {
  if (m_effect) m_effect->Release();
  if (m_bucket && !m_link.Empty()) m_bucket->UnlinkBinding(m_link);
}

void fFragmentPassBinding::SetEffect(f3dxEffect* effect) {
  if (effect) effect->AddRef();
  if (m_effect) m_effect->Release();
  m_effect = effect;
}

fFragmentMaterialInstance::fFragmentMaterialInstance(fFragmentRenderLayer* layer) : m_layer(layer) {}

fFragmentMaterialInstance::~fFragmentMaterialInstance() {
  if (m_cache) m_cache->Forget(this);
  for (fFragmentPassBinding*& b : m_bindings) {
    if (b) b->Release();
    b = nullptr;
  }
}

void fFragmentMaterialInstance::SetBinding(uint32_t passIndex, fFragmentPassBinding* binding) {
  if (passIndex >= kFragmentMaxPasses) return;
  if (m_bindings[passIndex]) m_bindings[passIndex]->Release();
  m_bindings[passIndex] = binding;
}

frModelTextureSet::frModelTextureSet(fFragmentRenderLayer* layer) {
  for (uint32_t i = 0; layer && i < kFragmentMaxPasses; ++i)
    if (fFragmentPass* pass = layer->Pass(i)) SetClient(i, pass->DefaultClient());
}

frModelTextureSet::~frModelTextureSet() {
  for (fFragmentPassClient*& c : m_clients) {
    if (c) c->Release();
    c = nullptr;
  }
}

void frModelTextureSet::SetClient(uint32_t passIndex, fFragmentPassClient* client) {
  if (passIndex >= kFragmentMaxPasses) return;
  if (client) client->AddRef();
  if (m_clients[passIndex]) m_clients[passIndex]->Release();
  m_clients[passIndex] = client;
}

fFragmentObject::fFragmentObject(fFragmentStage* stage) : m_stage(stage) {}

fFragmentObject::~fFragmentObject() {
  if (m_clients) m_clients->Release();
  if (m_material) m_material->Release();
}

void fFragmentObject::SetMaterialInstance(fFragmentMaterialInstance* instance) {
  if (instance) instance->AddRef();
  if (m_material) m_material->Release();
  m_material = instance;
}

void fFragmentObject::SetPassClient(uint32_t passIndex, fFragmentPassClient* client) {
  if (!m_clients) {
    m_clients = new frModelTextureSet(m_stage ? m_stage->Layer() : nullptr);
    if (!m_clients) return;
  }
  m_clients->SetClient(passIndex, client);
}
