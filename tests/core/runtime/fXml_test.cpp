#include "core/runtime/fXml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/fHeap.h"
#include "core/runtime/fMemory.h"

namespace {

// Parses text as one final piece with the given Begin mode.
bool ParseText(XmlDocument& doc, const char* text, int32_t beginMode, fString* error = nullptr) {
  doc.Parser()->Begin(beginMode);
  bool ok = doc.Parser()->Parse(text, uint32_t(std::strlen(text)), error, true);
  doc.Parser()->End();
  return ok;
}

std::string RootText(const char* xml, int32_t beginMode) {
  XmlDocument doc;
  EXPECT_TRUE(ParseText(doc, xml, beginMode));
  XmlElement* root = nullptr;
  EXPECT_TRUE(doc.GetRoot(&root));
  return root ? root->Text().CStr() : "";
}

TEST(XmlWhitespace, ModesTrimCollapseOrKeep) {
  const char* xml = "<a>  a \n\t b  </a>";
  struct Case {
    int32_t beginMode;
    const char* expected;
  } cases[] = {
      {1, "a b"},            // state machine 0: trim and collapse to one space
      {2, "a\nb"},           // state machine 3: a run holding a line break becomes one line feed
      {3, "  a \n\t b  "},   // state machine 7: keep everything
  };
  for (const Case& c : cases) EXPECT_EQ(RootText(xml, c.beginMode), c.expected) << c.beginMode;
  EXPECT_EQ(RootText("<a>x\n</a>", 2), "x\n");  // trailing line break kept once
  EXPECT_EQ(RootText("<a>x  </a>", 2), "x");
}

TEST(XmlTree, ParentTextIsItsOwnCharacterDataOnly) {
  XmlDocument doc;
  ASSERT_TRUE(ParseText(doc, "<r>x<c>inner</c>y</r>", 1));
  XmlElement* root;
  doc.GetRoot(&root);
  EXPECT_STREQ(root->Text().CStr(), "xy");
  XmlElement* child;
  ASSERT_TRUE(root->FirstChild(&child));
  EXPECT_STREQ(child->Text().CStr(), "inner");
  XmlElement* next = reinterpret_cast<XmlElement*>(1);
  EXPECT_FALSE(child->NextSibling(&next));
  EXPECT_EQ(next, nullptr);
  EXPECT_FALSE(root->NextSibling(&next));
}

TEST(XmlTree, ShortTextsAreSharedAndLongOnesCopied) {
  XmlDocument doc;
  ASSERT_TRUE(ParseText(doc,
                        "<r><a>0123456789</a><b>0123456789</b>"
                        "<c>012345678901234567890123456789</c><d>012345678901234567890123456789</d></r>",
                        1));
  XmlElement *root, *a, *b, *c, *d;
  doc.GetRoot(&root);
  root->FirstChild(&a);
  a->NextSibling(&b);
  b->NextSibling(&c);
  c->NextSibling(&d);
  EXPECT_EQ(a->Text().Block(), b->Text().Block());
  EXPECT_NE(c->Text().Block(), d->Text().Block());
  EXPECT_EQ(c->StartLine(), 1u);
}

TEST(XmlTree, AttributesMatchWithOrWithoutCase) {
  XmlDocument doc;
  ASSERT_TRUE(ParseText(doc, "<SRT on=\"1\" width=\"0x400\" bad=\"12a\" yes=\"TRUE\"/>", 1));
  XmlElement* root;
  doc.GetRoot(&root);
  XmlAttribute* a = nullptr;
  EXPECT_FALSE(FindAttribute(root->m_attributes, "On", &a, true));
  EXPECT_TRUE(FindAttribute(root->m_attributes, "On", &a, false));
  EXPECT_TRUE(a->AsBool(nullptr));
  bool ok = false;
  ASSERT_TRUE(FindAttribute(root->m_attributes, "width", &a, true));
  EXPECT_EQ(a->AsUnsigned(&ok), 1024u);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(FindAttribute(root->m_attributes, "bad", &a, true));
  EXPECT_EQ(a->AsUnsigned(&ok), 0u);
  EXPECT_FALSE(ok);
  EXPECT_EQ(a->AsUnsigned(nullptr), 12u);
  ASSERT_TRUE(FindAttribute(root->m_attributes, "yes", &a, true));
  EXPECT_TRUE(a->AsBool(&ok));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(GetOrAddAttribute(root->m_attributes, "fresh", &a, true, true));
  EXPECT_EQ(root->AttributeCount(), 5u);
}

// strtoul with a 32-bit long: past 32 bits is a range error (not ok, 0), and
// without the ok flag the value saturates instead of keeping its low bits.
TEST(XmlTree, UnsignedAttributesPastThirtyTwoBits) {
  struct Case {
    const char* text;
    uint32_t checked;
    bool ok;
    uint32_t unchecked;
  } cases[] = {
      {"4294967295", 4294967295u, true, 4294967295u}, {"0xFFFFFFFF", 4294967295u, true, 4294967295u},
      {"4294967296", 0, false, 4294967295u},          {"4294967297", 0, false, 4294967295u},
      {"0x100000000", 0, false, 4294967295u},         {"99999999999999999999", 0, false, 4294967295u},
      {"-4294967296", 0, false, 4294967295u},         {"-1", 0, false, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    XmlDocument doc;
    ASSERT_TRUE(ParseText(doc, (std::string("<r n=\"") + c.text + "\"/>").c_str(), 1));
    XmlElement* root;
    ASSERT_TRUE(doc.GetRoot(&root));
    XmlAttribute* a = nullptr;
    ASSERT_TRUE(FindAttribute(root->m_attributes, "n", &a, true));
    bool ok = !c.ok;
    EXPECT_EQ(a->AsUnsigned(&ok), c.checked);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(a->AsUnsigned(nullptr), c.unchecked);
  }
}

TEST(XmlErrors, ParseErrorNamesTheLine) {
  XmlDocument doc;
  fString error;
  EXPECT_FALSE(ParseText(doc, "<config>\n<display>\n</config>", 1, &error));
  EXPECT_STREQ(error.CStr(), "parsing XML, line 3: mismatched tag");
}

TEST(XmlErrors, UnclosedDocumentFailsOnlyWhenFinal) {
  XmlDocument doc;
  fString error;
  doc.Parser()->Begin(1);
  EXPECT_TRUE(doc.Parser()->Parse("<config><display", 16, &error, false));
  EXPECT_FALSE(doc.Parser()->Parse("", 0, &error, true));
  doc.Parser()->End();
  EXPECT_EQ(std::string(error.CStr()).rfind("parsing XML, line 1: ", 0), 0u);
}

// Nesting deeper than the limit is refused as a broken file, the deepest
// accepted depth is read whole; a tree made deeper than that by hand (300,000
// levels, far past what the stack could take by recursion) still frees.
TEST(XmlErrors, NestingPastTheLimitIsRefusedAndAnyDepthFrees) {
  for (uint32_t depth : {kXmlMaxDepth, kXmlMaxDepth + 1, 200000u}) {
    std::string xml;
    for (uint32_t i = 0; i < depth; ++i) xml += "<e>";
    for (uint32_t i = 0; i < depth; ++i) xml += "</e>";
    XmlDocument doc;
    fString error;
    const bool ok = ParseText(doc, xml.c_str(), 1, &error);
    EXPECT_EQ(ok, depth <= kXmlMaxDepth) << depth;
    if (!ok) {
      EXPECT_STREQ(error.CStr(), "parsing XML, line 1: elements nested more than 256 deep") << depth;
    }
  }
  XmlDocument doc;
  XmlElement* parent = doc.NewElement();
  doc.SetRoot(parent);
  for (int i = 0; i < 300000; ++i) {
    XmlElement* child = doc.NewElement();
    ASSERT_TRUE(child && parent->m_children.Append(child));
    child->m_parent = parent;
    parent = child;
  }
}

TEST(XmlTree, ManyElementsComeFromThePoolAndFreeWithTheDocument) {
  std::string xml = "<r>";
  for (int i = 0; i < 3000; ++i) xml += "<e k=\"v" + std::to_string(i % 7) + "\">t</e>";
  xml += "</r>";
  XmlDocument doc;
  ASSERT_TRUE(ParseText(doc, xml.c_str(), 1));
  XmlElement* root;
  doc.GetRoot(&root);
  EXPECT_EQ(root->ChildCount(), 3000u);
  XmlElement* last = root->m_children.items[2999];
  EXPECT_STREQ(last->AttributeAt(0)->Value().CStr(), "v3");
  EXPECT_EQ(last->Name().Block(), root->m_children.items[0]->Name().Block());  // interned once
}

// A heap with nothing left to give, made current on the thread from a chosen
// element on, so every later allocation of the parse fails.
class RunsOutAfter : public XmlDocument {
 public:
  RunsOutAfter(int elements, fHeap* full) : XmlDocument(false, true), m_left(elements), m_full(full) {}
  void OnElementStarted(int32_t, XmlElement*) override {
    if (--m_left == 0) MemPushHeap(m_full);
  }
  bool Pushed() const { return m_left <= 0; }

 private:
  int m_left;
  fHeap* m_full;
};

// The tree built before memory ran out is whole: every element hangs under
// the parent its text names, and nothing was attached to the wrong one.
TEST(XmlErrors, RunningOutOfMemoryStopsTheParseWithTheTreeWhole) {
  std::string xml = "<r>";
  for (int g = 0; g < 40; ++g) {
    xml += "<g>";
    for (int e = 0; e < 20; ++e) xml += "<e>t</e>";
    xml += "</g>";
  }
  xml += "</r>";
  fHeap full(1 << 20, nullptr, kHeapReserve | kHeapNoGrowth);
  std::vector<void*> taken;
  taken.reserve(1 << 17);  // no growth while the full heap is current
  MemPushHeap(&full);
  for (size_t size = 1 << 16; size >= 16; size /= 2)
    while (void* p = MemAlloc(size)) taken.push_back(p);
  MemPopHeap();
  for (int stop : {1, 2, 30, 100, 500}) {
    RunsOutAfter doc(stop, &full);
    doc.Parser()->Begin(1);
    EXPECT_FALSE(doc.Parser()->Parse(xml.c_str(), uint32_t(xml.size()), nullptr, false)) << stop;
    ASSERT_TRUE(doc.Pushed()) << stop;
    MemPopHeap();
    // With memory again, the stopped parse says why; it does not go on.
    fString error;
    EXPECT_FALSE(doc.Parser()->Parse("", 0, &error, true)) << stop;
    doc.Parser()->End();
    EXPECT_EQ(std::string(error.CStr()).rfind("parsing XML, line 1: out of memory", 0), 0u) << stop << ": " << error.CStr();
    XmlElement* root = nullptr;
    ASSERT_TRUE(doc.GetRoot(&root)) << stop;
    EXPECT_STREQ(root->Name().CStr(), "r") << stop;
    uint32_t elements = 1;
    for (uint32_t i = 0; i < root->ChildCount(); ++i) {
      XmlElement* g = root->m_children.items[i];
      EXPECT_STREQ(g->Name().CStr(), "g") << stop;
      EXPECT_EQ(g->m_parent, root) << stop;
      for (uint32_t j = 0; j < g->ChildCount(); ++j) {
        EXPECT_STREQ(g->m_children.items[j]->Name().CStr(), "e") << stop;
        EXPECT_EQ(g->m_children.items[j]->m_parent, g) << stop;
        EXPECT_EQ(g->m_children.items[j]->ChildCount(), 0u) << stop;
      }
      elements += 1 + g->ChildCount();
    }
    EXPECT_LE(elements, uint32_t(stop)) << stop;
  }
  for (void* p : taken) MemFree(p);
}

}  // namespace
