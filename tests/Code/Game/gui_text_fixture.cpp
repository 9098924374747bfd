// The GUI text rig (see the header).
#include "gui_text_fixture.h"

#include <cmath>

#include "core/runtime/fMemory.h"

GuiTextRig::GuiTextRig(const fontauthoredwriter::Font& f) : GuiTextRig(fontauthoredwriter::FontBlock(f)) {}

GuiTextRig::GuiTextRig(const fontauthoredwriter::Block& block) {
  auto* memory = static_cast<uint8_t*>(MemAlloc(block.bytes.size()));
  fontauthoredwriter::Place(block, memory, 0);
  font = reinterpret_cast<FontAuthoredData*>(memory);
  gui = new GameGUI(nullptr, nullptr, new RecordingGuiDraw(&vertices));
  for (int32_t e = 0; e < 2; ++e) gui->Fonts()->SetFont(e, font, MemSize(memory));
  gui->DrawBegin();
}

GuiTextRig::~GuiTextRig() {
  delete gui;
  MemFree(font);
}

std::vector<DrawnQuad> GuiTextRig::Quads() {
  gui->Batch()->Flush();
  std::vector<DrawnQuad> out;
  for (size_t v = 0; v + 3 < vertices.size(); v += 4) {
    DrawnQuad q{vertices[v].x, vertices[v].y, vertices[v].x, vertices[v].y, vertices[v].colour};
    for (size_t k = v; k < v + 4; ++k) {
      q.x0 = std::fmin(q.x0, vertices[k].x), q.x1 = std::fmax(q.x1, vertices[k].x);
      q.y0 = std::fmin(q.y0, vertices[k].y), q.y1 = std::fmax(q.y1, vertices[k].y);
    }
    out.push_back(q);
  }
  vertices.clear();
  return out;
}

int32_t GuiTextRig::Draw(const char16_t* text, float wrap, bool breakAnywhere, uint32_t budget, int32_t* start,
                         int32_t vAlign, float boxHeight, uint32_t colour, int32_t hAlign) {
  const GuiScale one{1.0f, 1.0f};
  return gui->Renderer()->DrawTextBlock(U16(text), 0, Vec4{0, 0, 0, 0}, Vec4{20, boxHeight, 0, 0}, colour, hAlign,
                                        vAlign, wrap, &one, breakAnywhere, 0xFF00FF00u, budget, start);
}

GuiScale GuiTextRig::Size(const char16_t* text, float wrap, bool breakAnywhere) {
  const GuiScale one{1.0f, 1.0f};
  GuiScale size{};
  gui->Fonts()->CalcTextSize(size, U16(text), 0, wrap, &one, breakAnywhere, nullptr);
  return size;
}
