// Fuzz target of the Hitcheck2D vetting and the static-geometry loader. An
// input is {u16 word count n, n u16 offsets of address words, the block}:
// the block is copied into kit memory and each listed word gets the block's
// base added, as loading relocates it (a word not listed stays a small, bad
// address). A block the vetting accepts is loaded into a physics world,
// queried and stepped once with a falling body.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Code/world/Hitcheck2D.h"
#include "Code/world/PhysicsWorld.h"
#include "core/runtime/fReport.h"
#include "tools/fuzzsupport/AddressedBlockInput.h"

namespace {

uint32_t Map(uint32_t tag) { return tag & 0xFF; }

struct Quiet : ReportListener {
  Quiet() { ReportListenerAttach(this, PhysicsReportChannel()); }
  void OnReport(ReportRecord &record) override {
    record.result = kReportIgnored;
  }
};

void Exercise(const Hitcheck2DData &data) {
  static Quiet quiet;
  PhysicsWorld world;
  world.LoadStaticGeometry(&data, &Map);
  const float cx = (data.minX + data.maxX) * 0.5f,
              cy = (data.minY + data.maxY) * 0.5f;
  world.OverlapCircle(cx, cy, 1.0f, ~0u, 0, nullptr, nullptr);
  world.SweepCircle(data.minX, data.minY, cx - data.minX, cy - data.minY, 0.5f,
                    ~0u, 0, nullptr, nullptr, nullptr, nullptr);
  world.RayCast(data.minX, cy, data.maxX - data.minX, 0, ~0u, nullptr, nullptr,
                nullptr, nullptr, 0, 0);
  PhysicsBody *body = world.CreateBody(false, nullptr);
  body->MakeRectangle(1, 1);
  body->SetDensity(1);
  body->SetPositionAlsoSmoothed(cx, cy);
  world.Advance(PhysicsWorld::kStep * 1.5f);
  world.LoadStaticGeometry(&data, &Map); // replacing what it loaded
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
  size_t length = 0;
  const std::unique_ptr<uint8_t[]> block =
      DecodeAddressedBlockInput(bytes, size, &length);
  if (block && Hitcheck2DCheck(block.get(), length, nullptr))
    Exercise(*reinterpret_cast<const Hitcheck2DData *>(block.get()));
  return 0;
}
