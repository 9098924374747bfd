// Resource type descriptors and the global type list. The list has no lock:
// types are made and destroyed on the main thread, and lookups run under the
// resource manager's lock.
#include "core/fres/fResType.h"

#include "core/fres/fResManager.h"
#include "core/runtime/HashMap.h"

static fResList& TypeList() {
  static fResList list;
  return list;
}

bool fResMemberTextList::EnsureItem(uint32_t i) {
  if (!items || i >= capacity) return false;
  for (; count <= i; ++count) items[count] = fString();
  return true;
}

fResType::fResType(const char* tag, const char* name, uint32_t version, const char* extension)
    : m_tag(tag), m_name(name), m_version(version), m_extension(fString(extension).ToLower()) {
  ComputeId();
  m_listLink.owner = this;
  TypeList().Append(&m_listLink);
}

fResType::~fResType() {
  fResOverlayRegistry::ForgetTypeEverywhere(this);
  m_listLink.Unlink();
}

void fResType::ClaimRanges(const fResRecordReader&, fResClaims& out) const {
  if (BuildsResources()) out.Record(1);
}

void fResType::ComputeId() {
  fString text = m_tag;
  text += ';';
  text += m_name;
  text += ';';
  text.AppendUnsigned(m_version);
  m_id = HashDjb2(text.CStr());
}

fResType* fResType::First() {
  fResLink* l = TypeList().First();
  return l ? l->Owner<fResType>() : nullptr;
}

fResType* fResType::Next() const {
  fResLink* l = fResList::Next(const_cast<fResLink*>(&m_listLink));
  return l ? l->Owner<fResType>() : nullptr;
}

bool fResType::BindsMembers() const {
  for (const fResType* t = First(); t; t = t->Next())
    if (BindsMembersOf(*t)) return true;
  return false;
}

bool fResType::MadeBySets() const {
  for (const fResType* t = First(); t; t = t->Next())
    if (t->BindsMembersOf(*this)) return true;
  return false;
}

void* fResType::CreateResourceObjectInContext(const char*, void* data) { return CreateResourceObject(data); }
void* fResType::CreateResourceObject(void*) { return nullptr; }
void fResType::Hook3(void*) {}
void fResType::ListMemberNames(fResMemberTextList&) {}
void fResType::ListMemberValues(fResMemberTextList&, void*) {}
bool fResType::GetMemoryUsage(fResMemoryUsage&, void*) { return false; }
bool fResType::WantsResourceEvents() { return false; }
void fResType::OnEventWithPart(fResOverlayData* overlay, void* data, uint32_t code, const char*) {
  OnEvent(overlay, data, code);
}
void fResType::OnEvent(fResOverlayData*, void*, uint32_t) {}
void fResType::OnEventStage(fResOverlayData* overlay, void* data, uint32_t code, const char* part) {
  OnEventWithPart(overlay, data, code, part);
}
void fResType::OnResourceEvent(fResOverlayData* overlay, void* data, fResSymbolRecord*, uint32_t code,
                               const char* part) {
  OnEventStage(overlay, data, code, part);
}
void fResType::Hook12(void*, void*) {}
void fResType::OnEntryReleased(void*) {}
uint32_t fResType::Hook14(void*, void*) { return 0; }
bool fResType::Hook15() { return false; }

static bool SameNoCase(const fString& a, const fString& b) {
  return a.Length() == b.Length() && a.CompareNoCaseCString(b.CStr()) == 0;
}

fResType* fResFindType(const fString& tag, const fString& name, uint32_t version,
                       const fString& extension) {
  for (fResType* t = fResType::First(); t; t = t->Next())
    if (t->m_version == version && SameNoCase(t->m_tag, tag) && SameNoCase(t->m_name, name) &&
        SameNoCase(t->m_extension, extension))
      return t;
  return nullptr;
}

void fResBlockTypeInfo::GetName(fString& out) { out = m_heldName; }

void fResBlockTypeInfo::AddRef() {
  fScopedLock<fCriticalSection> hold(m_lock);
  ++m_count;
}

void fResBlockTypeInfo::Release() {
  m_lock.Lock();
  bool last = m_count-- == 1;
  m_lock.Unlock();
  if (last) delete this;
}
