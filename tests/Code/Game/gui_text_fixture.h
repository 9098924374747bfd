// Shared by the GUI text, atlas and minigame tests: a GUI without a device
// whose draw context records every staged vertex, with both font entries on
// the writer's synthetic font placed in kit memory.
#pragma once
#include <cstdint>
#include <vector>

#include "Code/Game/GameGUI.h"
#include "tools/fontauthoredwriter/FontAuthoredWriter.h"

class RecordingGuiDraw final : public GuiDrawContext {
 public:
  explicit RecordingGuiDraw(std::vector<GuiVertex>* out) : GuiDrawContext(nullptr, nullptr, "no_gui_effect.fxb"), m_out(out) {}
  void Draw() override {
    m_out->insert(m_out->end(), m_vertices, m_vertices + m_vertexCount);
    GuiDrawContext::Draw();
  }

 private:
  std::vector<GuiVertex>* m_out;
};

// A drawn quad: its four vertices.
struct DrawnQuad {
  float x0, y0, x1, y1;
  uint32_t colour;
};

class GuiTextRig {
 public:
  explicit GuiTextRig(const fontauthoredwriter::Font& font = fontauthoredwriter::SyntheticFont());
  // A font block given as bytes with its pointer words (offsets into it).
  explicit GuiTextRig(const fontauthoredwriter::Block& block);
  ~GuiTextRig();
  GuiTextRig(const GuiTextRig&) = delete;
  GuiTextRig& operator=(const GuiTextRig&) = delete;

  // Flushes the batch and returns the quads drawn since the last call.
  std::vector<DrawnQuad> Quads();
  // The text drawn with entry 0 at scale (1, 1) in the box (0, 0)-(w, h).
  int32_t Draw(const char16_t* text, float wrap, bool breakAnywhere = false, uint32_t budget = 0x7FFFFFFF,
               int32_t* start = nullptr, int32_t vAlign = 0, float boxHeight = 100.0f, uint32_t colour = 0xFFFFFFFF,
               int32_t hAlign = 0);
  GuiScale Size(const char16_t* text, float wrap, bool breakAnywhere = false);

  GameGUI* gui = nullptr;
  FontAuthoredData* font = nullptr;
  std::vector<GuiVertex> vertices;
};

inline const uint16_t* U16(const char16_t* s) { return reinterpret_cast<const uint16_t*>(s); }
