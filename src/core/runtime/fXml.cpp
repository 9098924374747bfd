// expat callbacks become tree nodes. Element text is normalised through a
// small white-space state machine per open element; a child's text starts
// where its parent's text ends, and the parent's end does not move while the
// child is open, so a parent's text is its own character data only.
#include "core/runtime/fXml.h"

#include <expat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/files/fFile.h"
#include "core/runtime/HashMap.h"
#include "core/runtime/fMemory.h"

// ---- node pool --------------------------------------------------------------

struct XmlNodePool {
  fPool elements{GetDefaultAllocator(), sizeof(XmlElement), 65536};
  fPool attributes{GetDefaultAllocator(), sizeof(XmlAttribute), 19264};
  DynArray<uint8_t*> arenas;
  uint8_t* cursor = nullptr;
  uint8_t* last = nullptr;
  uint32_t left = 0;
  int32_t refCount = 1;

  void* ArenaAlloc(uint32_t bytes) {
    bytes = (bytes + 15) & ~15u;
    if (bytes > left) {
      uint32_t chunk = (bytes + 16383) & ~16383u;
      uint8_t* block = static_cast<uint8_t*>(MemAllocAligned(16, chunk, 0));
      if (!block || !arenas.PushBack(block)) {
        MemFree(block);
        return nullptr;
      }
      cursor = block;
      left = chunk;
      last = nullptr;
    }
    last = cursor;
    cursor += bytes;
    left -= bytes;
    return last;
  }
  void ArenaFree(void* p, uint32_t bytes) {
    if (p && p == last) {  // only the most recent block gives its bytes back
      bytes = (bytes + 15) & ~15u;
      cursor = last;
      left += bytes;
      last = nullptr;
    }
  }
  void AddRef() { ++refCount; }
  void Release() {
    if (--refCount > 0) return;
    for (uint8_t* a : arenas) MemFree(a);
    this->~XmlNodePool();
    MemFree(this);
  }
};

namespace {

XmlNodePool* NewNodePool() {
  void* block = MemAlloc(sizeof(XmlNodePool));
  return block ? new (block) XmlNodePool : nullptr;
}

void* ListAlloc(XmlNodePool* pool, uint32_t bytes) {
  return pool ? pool->ArenaAlloc(bytes) : MemAllocAligned(16, bytes, 0);
}

void ListFree(XmlNodePool* pool, void* p, uint32_t bytes) {
  if (pool)
    pool->ArenaFree(p, bytes);
  else
    MemFree(p);
}

// Destroys a node and gives its memory back to the pool it came from (or the heap).
template <typename Node>
void DestroyNode(Node* node, fPool XmlNodePool::*pool) {
  if (!node) return;
  XmlNodePool* owner = node->m_pool;
  node->~Node();
  if (owner) {
    XmlPoolFree(&(owner->*pool), node);
    owner->Release();
  } else {
    MemFree(node);
  }
}

void DestroyElement(XmlElement* e) { DestroyNode(e, &XmlNodePool::elements); }
void DestroyAttribute(XmlAttribute* a) { DestroyNode(a, &XmlNodePool::attributes); }

XmlAttribute* NewPoolAttribute(XmlNodePool* pool) {
  void* block = pool ? pool->attributes.Alloc() : MemAllocAligned(16, sizeof(XmlAttribute), 0);
  if (!block) return nullptr;
  XmlAttribute* a = new (block) XmlAttribute;
  if (pool) {
    a->m_pool = pool;
    pool->AddRef();
  }
  return a;
}

bool SameText(const fString& a, const char* b, uint32_t length) {
  return a.Length() == length && std::memcmp(a.CStr(), b, length) == 0;
}

}  // namespace

template <typename T>
bool XmlNodeList<T>::Reserve(uint32_t n) {
  if (n <= capacity) return true;
  T** grown = static_cast<T**>(ListAlloc(pool, n * sizeof(T*)));
  if (!grown) return false;
  if (count) std::memcpy(grown, items, count * sizeof(T*));
  ListFree(pool, items, capacity * sizeof(T*));
  items = grown;
  capacity = n;
  return true;
}

template <typename T>
bool XmlNodeList<T>::Append(T* node) {
  if (count == capacity && !Reserve(capacity * 2 > 4 ? capacity * 2 : 4)) return false;
  items[count++] = node;
  return true;
}

template <typename T>
void XmlNodeList<T>::Release() {
  ListFree(pool, items, capacity * sizeof(T*));
  items = nullptr;
  count = capacity = 0;
}

// The two lists the tree has, for users that build or edit a tree themselves.
template struct XmlNodeList<XmlElement>;
template struct XmlNodeList<XmlAttribute>;

// ---- nodes ------------------------------------------------------------------

XmlAttribute::~XmlAttribute() = default;

uint32_t XmlAttribute::AsUnsigned(bool* ok) const {
  const char* text = m_value.CStr();
  errno = 0;
  const uint32_t v = StrToUInt32(text, nullptr, 0);
  if (!ok) return v;
  *ok = true;
  if (errno == ERANGE) {
    *ok = false;
    return 0;
  }
  bool hex = false;
  for (uint32_t i = 0; text[i]; ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') continue;
    if (i == 1 && c == 'x') {
      hex = true;
      continue;
    }
    if (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) continue;
    *ok = false;
    return 0;
  }
  return v;
}

bool XmlAttribute::AsBool(bool* ok) const {
  bool value = m_value.CompareNoCaseCString("true") == 0 || std::strcmp(m_value.CStr(), "1") == 0;
  if (ok)
    *ok = value || m_value.CompareNoCaseCString("false") == 0 || std::strcmp(m_value.CStr(), "0") == 0;
  return value;
}

// Descendants are taken off their parents and freed from an explicit list,
// so a tree of any depth is freed without recursion.
XmlElement::~XmlElement() {
  for (uint32_t i = 0; i < m_attributes.count; ++i) DestroyAttribute(m_attributes.items[i]);
  m_attributes.Release();
  DynArray<XmlElement*> pending;
  for (uint32_t i = m_children.count; i-- > 0;) {
    XmlElement* child = m_children.items[i];
    --m_children.count;
    if (pending.PushBack(child)) continue;
    DestroyElement(child);  // no room to defer it: its subtree goes at once
  }
  m_children.Release();
  while (pending.Count()) {
    XmlElement* e = pending[pending.Count() - 1];
    pending.SetCount(pending.Count() - 1);
    while (e->m_children.count && pending.PushBack(e->m_children.items[e->m_children.count - 1]))
      --e->m_children.count;
    DestroyElement(e);
  }
}

bool XmlElement::FirstChild(XmlElement** out) const {
  *out = m_children.count ? m_children.items[0] : nullptr;
  return *out != nullptr;
}

bool XmlElement::NextSibling(XmlElement** out) const {
  if (!m_parent) return false;
  const XmlNodeList<XmlElement>& siblings = m_parent->m_children;
  for (uint32_t i = 0; i < siblings.count; ++i)
    if (siblings.items[i] == this) {
      *out = i + 1 < siblings.count ? siblings.items[i + 1] : nullptr;
      return *out != nullptr;
    }
  *out = nullptr;
  return false;
}

bool FindAttribute(const XmlNodeList<XmlAttribute>& list, const char* name, XmlAttribute** out, bool exactCase) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const fString& n = list.items[i]->Name();
    bool match = exactCase ? std::strcmp(n.CStr(), name) == 0 : n.CompareNoCaseCString(name) == 0;
    if (match) {
      *out = list.items[i];
      return true;
    }
  }
  return false;
}

bool GetOrAddAttribute(XmlNodeList<XmlAttribute>& list, const char* name, XmlAttribute** out, bool create,
                       bool exactCase) {
  if (FindAttribute(list, name, out, exactCase)) return true;
  if (!create) return false;
  XmlAttribute* a = NewPoolAttribute(list.pool);
  if (!a) return false;
  a->m_name = name;
  if (!list.Append(a)) {
    DestroyAttribute(a);
    return false;
  }
  *out = a;
  return true;
}

// ---- document -----------------------------------------------------------

XmlDocument::XmlDocument(bool noRoot, bool noPool) {
  if (!noPool) m_pool = NewNodePool();
  m_parser = new XmlParser(this);
  if (!noRoot) m_root = NewElement();
}

XmlDocument::~XmlDocument() {
  DestroyElement(m_root);
  delete m_parser;
  if (m_pool) m_pool->Release();
}

XmlElement* XmlDocument::NewElement() {
  XmlElement* e;
  if (m_pool) {
    e = static_cast<XmlElement*>(m_pool->elements.Alloc());
    if (!e) return nullptr;
    new (e) XmlElement;
    e->m_pool = m_pool;
    m_pool->AddRef();
  } else {
    void* block = MemAllocAligned(16, sizeof(XmlElement), 0);
    if (!block) return nullptr;
    e = new (block) XmlElement;
  }
  e->m_children.pool = m_pool;
  e->m_attributes.pool = m_pool;
  return e;
}

XmlAttribute* XmlDocument::NewAttribute() { return NewPoolAttribute(m_pool); }

void XmlDocument::SetRoot(XmlElement* root) {
  if (m_root != root) DestroyElement(m_root);
  m_root = root;
}

bool XmlDocument::Load(fFile* file, fString* errorOut, void*, int32_t mode) {
  DestroyElement(m_root);
  m_root = nullptr;
  if (!file || !FileIsGood(file)) return false;
  uint64_t size = FileGetSize(file);
  if (size == 0 || size == ~0ull || size > 0x7FFFFFFFull) return false;
  char* buffer = static_cast<char*>(MemAlloc(size_t(size) + 1));
  if (!buffer) return false;
  buffer[size] = 0;
  m_parser->Begin(mode >= 1 && mode <= 3 ? mode : kXmlDefaultWhitespaceMode);
  int64_t got = FileReadBuffered(file, buffer, size);
  uint64_t read = got > 0 ? uint64_t(got) : 0;
  uint64_t skip = 0;
  while (skip < read && std::isspace(static_cast<unsigned char>(buffer[skip]))) ++skip;
  bool ok = false;
  // The whole file is one final piece, so a truncated document is an error.
  if (skip < read) ok = m_parser->Parse(buffer + skip, uint32_t(read - skip), errorOut, true);
  m_parser->End();
  MemFree(buffer);
  if (skip > 0) {
    if (errorOut) {
      errorOut->AppendCString("\nError : File contains leading whitespace, which XML does not allow.");
    } else {
      std::printf("%s", (fString("Error : File '") + FileGetPath(file) +
                         "' contains leading whitespace, which XML does not allow.\n").CStr());
      std::fflush(stdout);
    }
  }
  return ok;
}

bool XmlDocument::GetRoot(XmlElement** out) const {
  *out = m_root;
  return m_root != nullptr;
}

// ---- parser ---------------------------------------------------------------

namespace {

void* ExpatMalloc(size_t n) { return MemAllocAligned(16, n, 0); }
void* ExpatRealloc(void* p, size_t n) { return p ? MemRealloc(p, 16, n, 0) : MemAllocAligned(16, n, 0); }
void ExpatFree(void* p) { MemFree(p); }
const XML_Memory_Handling_Suite kExpatMemory = {ExpatMalloc, ExpatRealloc, ExpatFree};

constexpr uint32_t kInitialBuckets = 1031;  // the smallest prime above 1024

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The white-space state machine of element text: states 0-2 trim and collapse
// every run to one space; 3-6 collapse spaces to one space and a run holding a
// line break to one line feed; 7 (handled apart) keeps everything.
struct WhitespaceRule {
  int8_t onSpace, onBreak;
  char separator;  // written before the next other character
  int8_t onOther;
};
const WhitespaceRule kWhitespaceRules[7] = {
    {0, 0, 0, 2}, {1, 1, ' ', 2}, {1, 1, 0, 2}, {3, 3, 0, 6}, {4, 5, ' ', 6}, {5, 5, '\n', 6}, {4, 5, 0, 6},
};
bool IsBreak(char c) { return c == '\n' || c == '\r'; }

}  // namespace

namespace {

// Buckets are circular lists; a bucket slot points at its first entry.
template <typename Entry>
void AppendToBucket(Entry*& slot, Entry* e) {
  if (!slot) {
    e->next = e;
    slot = e;
    return;
  }
  Entry* tail = slot;
  while (tail->next != slot) tail = tail->next;
  tail->next = e;
  e->next = slot;
}

// Calls f on every entry of a bucket; f may relink or free the entry.
template <typename Entry, typename F>
void ForEachInBucket(Entry* head, F f) {
  if (!head) return;
  Entry* e = head;
  do {
    Entry* next = e->next;
    f(e);
    e = next;
  } while (e != head);
}

}  // namespace

XmlParser::XmlParser(XmlDocument* document) : m_entryPool(GetDefaultAllocator(), sizeof(InternEntry), 8192),
                                               m_document(document) {
  Rehash(m_names, kInitialBuckets);
  Rehash(m_values, kInitialBuckets);
  m_stack.SetCapacity(32);
}

XmlParser::~XmlParser() {
  End();
  ClearTable(m_names);
  ClearTable(m_values);
  MemFree(m_text);
}

void XmlParser::ClearTable(InternTable& table) {
  for (uint32_t b = 0; b < table.bucketCount; ++b)
    ForEachInBucket(table.buckets[b], [this](InternEntry* e) {
      e->text.~fString();
      m_entryPool.Free(e);
    });
  MemFree(table.buckets);
  table = InternTable{};
}

void XmlParser::Rehash(InternTable& table, uint32_t buckets) {
  InternEntry** grown = static_cast<InternEntry**>(MemAlloc(buckets * sizeof(InternEntry*)));
  if (!grown) return;  // a failed growth keeps the old buckets
  std::memset(grown, 0, buckets * sizeof(InternEntry*));
  for (uint32_t b = 0; b < table.bucketCount; ++b)
    ForEachInBucket(table.buckets[b], [&](InternEntry* e) {
      AppendToBucket(grown[HashDjb2(e->text.CStr()) % buckets], e);
    });
  MemFree(table.buckets);
  table.buckets = grown;
  table.bucketCount = buckets;
}

fString XmlParser::Intern(InternTable& table, const char* text, uint32_t length) {
  fString key(text, length);
  uint32_t slot = HashDjb2(key.CStr()) % table.bucketCount;
  InternEntry* head = table.buckets[slot];
  if (head) {
    InternEntry* e = head;
    do {
      if (SameText(e->text, text, length)) return e->text;
      e = e->next;
    } while (e != head);
  }
  InternEntry* entry = static_cast<InternEntry*>(m_entryPool.Alloc());
  if (!entry) return key;
  new (&entry->text) fString(key);
  AppendToBucket(table.buckets[slot], entry);
  if (++table.count >= table.bucketCount) {
    uint32_t want = table.count + table.count / 2;
    Rehash(table, NextPrime(want > 16 ? want : 16));
  }
  return entry->text;
}

bool XmlParser::GrowText(uint32_t need) {
  if (need < m_textCapacity) return true;
  uint32_t target = (need + 4096) & ~4095u;
  uint32_t size = m_text ? m_textCapacity + 1 : target;
  while (size < target) size *= 2;
  char* grown = static_cast<char*>(MemAlloc(size));
  if (!grown) return false;
  if (m_text) {
    uint32_t used = m_stack.Count() ? m_stack[m_stack.Count() - 1].textEnd : 0;
    std::memcpy(grown, m_text, used);
    MemFree(m_text);
  }
  m_text = grown;
  m_textCapacity = size - 1;
  return true;
}

void XmlParser::Begin(int32_t mode) {
  End();
  XML_Parser p = XML_ParserCreate_MM(nullptr, &kExpatMemory, nullptr);
  if (!p) return;
  XML_SetUserData(p, this);
  XML_SetElementHandler(p, OnStart, OnEnd);
  XML_SetCharacterDataHandler(p, OnCharacters);
  XML_SetCdataSectionHandler(p, OnCdataStart, OnCdataEnd);
  m_expat = p;
  m_mode = mode == 2 ? 3 : mode == 3 ? 7 : 0;
  m_inCdata = false;
  m_stopped = false;
  m_stopReason = nullptr;
}

bool XmlParser::Parse(const char* buffer, uint32_t length, fString* errorOut, bool isFinal) {
  if (!m_expat) return false;
  XML_Parser p = static_cast<XML_Parser>(m_expat);
  uint32_t used = m_stack.Count() ? m_stack[m_stack.Count() - 1].textEnd : 0;
  if (!GrowText(used + length)) StopOutOfMemory();
  if (!m_stopped && XML_Parse(p, buffer, int(length), isFinal ? 1 : 0) == XML_STATUS_OK) return true;
  if (errorOut) {
    const char* message = m_stopReason;
    // Every code expat names has its text: the newer ones say why an entity
    // bomb or a parser limit stopped the file.
    if (!message) message = XML_ErrorString(XML_GetErrorCode(p));
    errorOut->Printf("parsing XML, line %u: %s", unsigned(XML_GetCurrentLineNumber(p)), message ? message : "");
  }
  return false;
}

void XmlParser::StopOutOfMemory() { Stop(XML_ErrorString(XML_ERROR_NO_MEMORY)); }

void XmlParser::Stop(const char* why) {
  if (!m_stopped && m_expat) XML_StopParser(static_cast<XML_Parser>(m_expat), XML_FALSE);
  if (!m_stopped) m_stopReason = why;
  m_stopped = true;
}

void XmlParser::End() {
  if (m_expat) XML_ParserFree(static_cast<XML_Parser>(m_expat));
  m_expat = nullptr;
  m_stack.SetCount(0);
}

// A text that is not empty but interned empty is a failed allocation.
static bool Interned(const fString& interned, const char* text) { return !interned.IsEmpty() || !*text; }

void XmlParser::OnStart(void* self, const char* name, const char** attributes) {
  XmlParser* p = static_cast<XmlParser*>(self);
  if (p->m_stopped) return;
  static_assert(kXmlMaxDepth == 256, "the refusal's text names the limit");
  if (p->m_stack.Count() >= kXmlMaxDepth) return p->Stop("elements nested more than 256 deep");
  XmlElement* e = p->m_document->NewElement();
  if (!e) return p->StopOutOfMemory();
  e->m_name = p->Intern(p->m_names, name, uint32_t(std::strlen(name)));
  e->m_startLine = uint32_t(XML_GetCurrentLineNumber(static_cast<XML_Parser>(p->m_expat)));
  uint32_t pairs = 0;
  while (attributes[pairs * 2]) ++pairs;
  bool built = Interned(e->m_name, name) && e->m_attributes.Reserve(pairs);
  for (uint32_t i = 0; built && i < pairs; ++i) {
    XmlAttribute* a = p->m_document->NewAttribute();
    if (!a) {
      built = false;
      break;
    }
    const char* n = attributes[i * 2];
    const char* v = attributes[i * 2 + 1];
    a->m_name = p->Intern(p->m_names, n, uint32_t(std::strlen(n)));
    a->m_value = p->Intern(p->m_values, v, uint32_t(std::strlen(v)));
    built = Interned(a->m_name, n) && Interned(a->m_value, v) && e->m_attributes.Append(a);
    if (!built) DestroyAttribute(a);
  }
  StackEntry entry{e, p->m_mode, 0, 0};
  if (built && p->m_stack.Count()) {
    StackEntry& top = p->m_stack[p->m_stack.Count() - 1];
    built = top.element->m_children.Append(e);
    if (built) e->m_parent = top.element;
    entry.textStart = entry.textEnd = top.textEnd;
  } else if (built) {
    p->m_document->SetRoot(e);
  }
  if (!built) {
    DestroyElement(e);  // attached nowhere
    return p->StopOutOfMemory();
  }
  // Attached already: the tree stays whole, the parse ends here.
  if (!p->m_stack.PushBack(entry)) return p->StopOutOfMemory();
  p->m_document->OnElementStarted(int32_t(p->m_stack.Count()) - 1, e);
}

void XmlParser::Append(StackEntry& top, char c) { m_text[top.textEnd++] = c; }

void XmlParser::OnCharacters(void* self, const char* text, int length) {
  XmlParser* p = static_cast<XmlParser*>(self);
  if (p->m_stopped || !p->m_stack.Count() || length <= 0) return;
  uint32_t end = p->m_stack[p->m_stack.Count() - 1].textEnd;
  // Worst case each character adds a separator before it.
  if (!p->GrowText(end + uint32_t(length) * 2)) return p->StopOutOfMemory();
  StackEntry& top = p->m_stack[p->m_stack.Count() - 1];
  for (int i = 0; i < length; ++i) {
    char c = text[i];
    if (p->m_inCdata) {
      p->Append(top, c);
      continue;
    }
    if (top.state == 7) {  // keep everything
      p->Append(top, c);
      continue;
    }
    const WhitespaceRule& rule = kWhitespaceRules[top.state];
    if (IsSpace(c)) {
      top.state = rule.onSpace;
    } else if (IsBreak(c)) {
      top.state = rule.onBreak;
    } else {
      if (rule.separator) p->Append(top, rule.separator);
      p->Append(top, c);
      top.state = rule.onOther;
    }
  }
}

void XmlParser::OnCdataStart(void* self) { static_cast<XmlParser*>(self)->m_inCdata = true; }
void XmlParser::OnCdataEnd(void* self) { static_cast<XmlParser*>(self)->m_inCdata = false; }

void XmlParser::OnEnd(void* self, const char*) {
  XmlParser* p = static_cast<XmlParser*>(self);
  if (p->m_stopped || !p->m_stack.Count()) return;
  if (!p->GrowText(p->m_stack[p->m_stack.Count() - 1].textEnd + 1)) return p->StopOutOfMemory();
  StackEntry& top = p->m_stack[p->m_stack.Count() - 1];
  XmlElement* e = top.element;
  e->m_endLine = uint32_t(XML_GetCurrentLineNumber(static_cast<XML_Parser>(p->m_expat)));
  if (top.state == 5) p->Append(top, '\n');
  uint32_t length = top.textEnd - top.textStart;
  const char* text = p->m_text + top.textStart;
  if (length > 24)
    e->m_text = fString(text, length);
  else if (length > 0)
    e->m_text = p->Intern(p->m_values, text, length);
  p->m_stack.SetCount(p->m_stack.Count() - 1);
  if (length > 0 && e->m_text.IsEmpty()) return p->StopOutOfMemory();
  p->m_document->OnElementEnded(int32_t(p->m_stack.Count()), e);
}
