// Overlay tests' shared set-up: a started resource system whose root folder
// is a fresh host directory, the kit's Texture type ("VRAX:Texture:tex",
// version 2), and small overlays written there by the overlay writer.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fres/fResOverlay.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResType.h"
#include "tools/overlaywriter/OverlayWriter.h"

class OverlayTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes the overlay's files as `name` in the root folder.
  void Write(const overlaywriter::Overlay& overlay, const std::string& name);
  std::filesystem::path Host(const std::string& rel) const { return m_host / rel; }
  // Creates, loads and reads the overlay (the outermost Unlock loads it).
  fResOverlay* LoadOverlay(const std::string& name, fResSymbolSource* owner = nullptr);
  void UnloadAndRelease(fResOverlay* overlay);

  std::filesystem::path m_host;
};

std::vector<uint8_t> Bytes(const std::string& text);
// A host file's bytes, and writing them (to damage a written overlay).
std::vector<uint8_t> ReadAll(const std::filesystem::path& path);
void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
// An overlay of the Texture type with "ball" and "box" in its static part
// (block texts "round" and "square").
overlaywriter::Overlay BallAndBox();
// The data a handle reads as text ("" when not loaded).
std::string HandleText(const fResHandle& handle);

// A type "VRAX:Model:mdl" (version 1) whose objects, one per type group
// named after its symbol, log what the loader asks of them to g_objectLog
// ("arm prepare 1/2", "arm read ab", "arm build 1 bone", "arm release 1",
// "arm delete") and cannot prepare an entry of value 666; the type logs
// "told A" with the first byte of each definition it is told of. Its
// objects are sets of members of its own type, which they bind to the bytes
// the file holds for them.
extern std::vector<std::string> g_objectLog;
class ModelObject : public fResDataLoader {
 public:
  explicit ModelObject(std::string name) : m_name(std::move(name)) {}
  ~ModelObject() override;
  bool PrepareRequest(uint32_t size, uint32_t value) override;
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t value) override;
  void BuildWithMembers(uint32_t value, fResMember* members, uint32_t count) override;
  void Build(uint32_t value) override;
  void ReleaseEntry(uint32_t value) override;

 private:
  std::string m_name;
};
class ModelType : public fResType {
 public:
  ModelType() : fResType("VRAX", "Model", 1, "mdl") {}
  void* CreateResourceObjectInContext(const char* context, void* data) override {
    return data ? new ModelObject(context) : nullptr;
  }
  bool BindsMembersOf(const fResType& type) const override { return &type == this; }
  void OnEntryReleased(void* data) override;
};

// The debugger output while CaptureDebug is the sink (the loader may report
// from a file thread, so reads of it while loads run go through the lock).
extern std::string g_debugText;
void CaptureDebug(const char* text);
bool DebugTextHas(const std::string& part);
