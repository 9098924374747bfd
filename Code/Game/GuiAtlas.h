// The GUI atlas and the 62 in-text icons. Texts show an icon as "[[name]]";
// each icon's picture is a region cut from named Texture and TextureRegion
// resources of the loaded overlays. The atlas is rebuilt, and the icon table
// refilled from it, every time the GUI is created, so a language or overlay
// change picks up new pictures; an icon no region fills keeps the default
// (no texture, size 0): no width of its own, nothing drawn.
#pragma once
#include <cstdint>

#include "Code/Game/TextureRegion.h"
#include "core/runtime/fPtr32.h"

class fResRecordReader;

// A TextureRegion resource's data as it lies once loaded: 16 bytes.
struct TextureRegionRecord {
  uint16_t x0, y0, x1, y1;
  fPtr32<fTextureResource> texture;
  uint16_t width, height;  // nominal texture size for the coordinates
};
static_assert(sizeof(TextureRegionRecord) == 16, "texture region record");

constexpr int32_t kGuiIconCount = 62;
constexpr int32_t kGuiNoIcon = 62;
constexpr int32_t kGuiNoHighlight = 2;
extern const char* const kGuiIconNames[kGuiIconCount];

// The in-text icon table (index order of kGuiIconNames).
TextureRegion* GuiIcons();

// Cuts the atlas regions from the overlay container.
void BuildGuiAtlasTable();
// Applies "Controls_Button_<button>" to normal and
// "Controls_ButtonHighlight_<button>" to highlight.
void LoadButtonRegions(const char* button, TextureRegion& normal, TextureRegion& highlight);
// Sets target from the loaded TextureRegion resource of that name; false
// (target unchanged) when it is not loaded or too small.
bool ApplyTextureRegionResource(const char* name, TextureRegion& target);
// The same from the record the reader holds; a refusal names the resource.
bool ApplyTextureRegionRecord(const fResRecordReader& reader, const char* name, TextureRegion& target);
// Copies the atlas regions into the icon table.
void BuildGuiIconTable();

// At "[[name]]": the icon index (62 none) or highlight index (0 "highlight",
// 1 "/highlight", 2 none) and the token's length in code units. A name
// selects the first table entry it is a prefix of.
int32_t FindGuiIconToken(const uint16_t* p, int32_t* length);
int32_t FindGuiHighlightToken(const uint16_t* p, int32_t* length);
