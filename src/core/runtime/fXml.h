// The kit's XML element tree, parsed by expat. A document owns a root element;
// elements have a name, parent, ordered children, ordered attributes, a text
// and their start and end lines. Nodes and their arrays come from one shared,
// reference-counted node pool, so a tree is cheap to build and to free; names
// and short texts are interned and shared between nodes.
#pragma once
#include <cstdint>

#include "core/runtime/DynArray.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fString.h"

class fFile;
class XmlElement;
class XmlDocument;
struct XmlNodePool;

class XmlAttribute {
 public:
  virtual ~XmlAttribute();
  const fString& Name() const { return m_name; }
  const fString& Value() const { return m_value; }
  void SetValue(const fString& value) { m_value = value; }
  uint32_t AsUnsigned(bool* ok) const;
  bool AsBool(bool* ok) const;

  fString m_value;
  XmlNodePool* m_pool = nullptr;
  fString m_name;
};

// Array storage of a node list or attribute list: from the node pool's arena
// when the node has a pool, else from the heap.
template <typename T>
struct XmlNodeList {
  XmlNodePool* pool = nullptr;
  T** items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  bool Get(uint32_t index, T** out) const {
    if (index >= count) return false;
    *out = items[index];
    return true;
  }
  bool Append(T* node);
  bool Reserve(uint32_t n);
  void Release();
};

class XmlElement {
 public:
  virtual ~XmlElement();
  const fString& Name() const { return m_name; }
  const fString& Text() const { return m_text; }
  XmlElement* Parent() const { return m_parent; }
  bool FirstChild(XmlElement** out) const;
  bool NextSibling(XmlElement** out) const;
  uint32_t ChildCount() const { return m_children.count; }
  uint32_t AttributeCount() const { return m_attributes.count; }
  XmlAttribute* AttributeAt(uint32_t i) const { return i < m_attributes.count ? m_attributes.items[i] : nullptr; }
  uint32_t StartLine() const { return m_startLine; }
  uint32_t EndLine() const { return m_endLine; }

  fString m_name;
  XmlElement* m_parent = nullptr;
  XmlNodeList<XmlElement> m_children;
  fString m_text;
  XmlNodeList<XmlAttribute> m_attributes;
  uint32_t m_startLine = 0;
  uint32_t m_endLine = 0;
  XmlNodePool* m_pool = nullptr;
};

bool FindAttribute(const XmlNodeList<XmlAttribute>& list, const char* name, XmlAttribute** out, bool exactCase);
bool GetOrAddAttribute(XmlNodeList<XmlAttribute>& list, const char* name, XmlAttribute** out, bool create,
                       bool exactCase);

class XmlParser {
 public:
  explicit XmlParser(XmlDocument* document);
  virtual ~XmlParser();
  virtual void Begin(int32_t mode);
  virtual bool Parse(const char* buffer, uint32_t length, fString* errorOut, bool isFinal);
  virtual void End();
  virtual bool IsParsing() const { return m_expat != nullptr; }

 private:
  struct InternEntry {
    InternEntry* next;
    fString text;
  };
  struct InternTable {
    InternEntry** buckets = nullptr;
    uint32_t bucketCount = 0;
    uint32_t count = 0;
  };
  struct StackEntry {
    XmlElement* element;
    int32_t state;
    uint32_t textStart;
    uint32_t textEnd;
  };

  fString Intern(InternTable& table, const char* text, uint32_t length);
  void Rehash(InternTable& table, uint32_t buckets);
  void ClearTable(InternTable& table);
  bool GrowText(uint32_t need);
  void Append(StackEntry& top, char c);
  // Stops expat for good: no later element may attach under a parent the
  // element stack no longer matches.
  void StopOutOfMemory();
  void Stop(const char* why);

  static void OnStart(void* self, const char* name, const char** attributes);
  static void OnEnd(void* self, const char* name);
  static void OnCharacters(void* self, const char* text, int length);
  static void OnCdataStart(void* self);
  static void OnCdataEnd(void* self);

  fPool m_entryPool;
  InternTable m_names;
  InternTable m_values;
  XmlDocument* m_document;
  void* m_expat = nullptr;
  DynArray<StackEntry> m_stack;
  bool m_inCdata = false;
  bool m_stopped = false;  // the parse was stopped for good; m_stopReason says why
  const char* m_stopReason = nullptr;
  char* m_text = nullptr;
  uint32_t m_textCapacity = 0;
  int32_t m_mode = 0;
};

class XmlDocument {
 public:
  XmlDocument(bool noRoot = false, bool noPool = false);
  virtual ~XmlDocument();
  virtual void OnElementStarted(int32_t depth, XmlElement* element) {}
  virtual void OnElementEnded(int32_t depth, XmlElement* element) {}

  bool Load(fFile* file, fString* errorOut, void* unused, int32_t mode);
  bool GetRoot(XmlElement** out) const;
  XmlParser* Parser() const { return m_parser; }

  // Node construction and destruction through the document's pool.
  XmlElement* NewElement();
  XmlAttribute* NewAttribute();
  void SetRoot(XmlElement* root);

  XmlElement* m_root = nullptr;
  XmlParser* m_parser = nullptr;
  XmlNodePool* m_pool = nullptr;
  uint32_t m_one = 1;
};

// The deepest nesting of elements the parser accepts: a deeper file is
// refused as broken, so no tree (and nothing that walks one) grows without end.
constexpr uint32_t kXmlMaxDepth = 256;

// The process-wide white-space mode Load uses for modes other than 1 to 3.
constexpr int32_t kXmlDefaultWhitespaceMode = 1;
