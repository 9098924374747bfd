// Vertex layouts of model parts: one record per distinct (part flag bits 0-4,
// stream declaration), made while sets are fixed up and kept for the run. A
// record carries the declarations the render stage binds, the strides the
// skinning job walks, and a serial number (the order of making) that becomes
// the lowest digit of the draw keys.
#pragma once
#include <cstdint>

class f3dDevice;
class f3dVertexDeclaration;

constexpr uint8_t kModelRigidLayout = 255;

struct frModelVertexLayout {
  f3dVertexDeclaration* streamDeclaration;  // the set's declaration named by the part
  uint32_t keyFlags;
  uint32_t serial;
  uint32_t unread;
  f3dVertexDeclaration* mainDeclaration;        // the part's attribute vertices
  f3dVertexDeclaration* skinInput;              // skinned layouts only
  f3dVertexDeclaration* skinOutput;
  f3dVertexDeclaration* skinOutputMotion;
  uint8_t mainStride;
  uint8_t storedStride, workSize, outputStride, outputStrideMotion;
  uint8_t unreadSize;  // 8, or 12 for the colour layouts
  uint8_t skinLayout;  // 2 x tangents + colour for skinned layouts, kModelRigidLayout for rigid ones
};
// Five declarations, three words and seven bytes: 40 bytes with 4-byte
// pointers, 64 with 8-byte ones (padding after the words and at the end).
static_assert(sizeof(frModelVertexLayout) == (sizeof(void*) == 8 ? 64 : 40), "vertex layout record");

// The layout of (flags bits 0-4, declaration) on `device`, made with the next
// serial when new; null when memory runs out. Takes one reference of the
// declaration for a new record.
frModelVertexLayout* frModelFindVertexLayout(f3dDevice* device, uint32_t flags, f3dVertexDeclaration* declaration);
// Records made so far: the range of the draw keys' lowest digit.
uint32_t frModelVertexLayoutCount();
// Releases every record's declarations and frees the records.
void frModelClearVertexLayouts();
