#include "res/frmodel/RenderBindingBlock.h"

#include <cstring>
#include <new>

#include "core/fFragment/fFragmentObject.h"
#include "core/fFragment/fFragmentPass.h"

RenderBindingBlock* RenderBindingBlock::Create(uint32_t n) {
  n &= 0x3FFF;
  void* memory = fFragmentHeapAlloc(sizeof(RenderBindingBlock) + n * sizeof(fFragmentCounted*));
  if (!memory) return nullptr;
  auto* block = new (memory) RenderBindingBlock();
  block->m_header = n << 16 | 1;
  std::memset(block->Entries(), 0, n * sizeof(fFragmentCounted*));
  return block;
}

uint32_t RenderBindingBlock::EntryCount() const {
  const uint32_t n = (m_header >> 16) & 0x3FFF;
  if (!(m_header & 0x40000000u)) return n;
  return n + ((m_header & 0x80000000u) ? 1 : n);
}

void RenderBindingBlock::ReleaseReferences() {
  fFragmentCounted** entries = Entries();
  for (uint32_t i = 0, n = EntryCount(); i < n; ++i)
    if (fFragmentCounted* object = entries[i]) {
      entries[i] = nullptr;
      object->Release();
    }
}

uint32_t RenderBindingBlock::Release() {
  const uint32_t left = (RefCount() - 1) & 0xFFFF;
  m_header = (m_header & ~0xFFFFu) | left;
  if (left == 0) {
    ReleaseReferences();
    this->~RenderBindingBlock();
    fFragmentHeapFree(this);
  }
  return left;
}

void RenderBindingBlock::Set(uint32_t i, fFragmentCounted* object) {
  if (i >= EntryCount()) return;
  if (object) object->AddRef();
  fFragmentCounted* old = Entries()[i];
  Entries()[i] = object;
  if (old) old->Release();
}
