// Shared by the binding layer's tests: a script context on a small heap of
// its own whose allocator can be told to refuse requests, a symbol source of
// LuaModule resources defined by the test, and a runner that returns a
// chunk's error text ("" when it ran).
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Code/Game/GameLuaEnvironment.h"
#include "core/fres/fResSymbolSource.h"
#include "core/runtime/fHeap.h"
#include "res/frlua/frLuaValue.h"

// A binary chunk whose main function returns 42, every 32-bit field aligned
// from the chunk's start.
std::string BinaryChunkReturning42();

class RefusingAllocator : public GameLuaAllocator {
 public:
  using GameLuaAllocator::GameLuaAllocator;
  void* Alloc(size_t bytes) override;
  void* Realloc(void* pointer, size_t bytes) override;

  int refuseNext = 0;  // requests still to refuse
  int refused = 0;
};

// LuaModule resources as an overlay answers them: by extension and name hash.
class ModuleSource : public fResSymbolSource {
 public:
  ~ModuleSource() override;
  fResSymbolRecord* Find(const char* name, const char* extension, uint32_t hash) override;
  void VisitOverlays(fResVisitor*) override {}
  int64_t DataExtent(const fResSymbolRecord* record) override;

  // The resource "name:lua" holding the script bytes (text or binary chunk).
  void Define(const std::string& name, const std::string& bytes);
  // Overwrites the script length the module's block claims.
  void TamperLength(const std::string& name, uint32_t length);
  // Overwrites every byte of the module's block, as an unloaded part's memory may be.
  void Scribble(const std::string& name);

 private:
  struct Entry {
    std::unique_ptr<fResSymbolRecord> record;
    void* block = nullptr;
    size_t size = 0;
  };
  std::map<uint32_t, Entry> m_entries;
};

class FrLuaTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the chunk in protected mode; its error message, or "".
  std::string Run(const std::string& code);
  // Leaves the values a chunk returns on the stack; the error message, or "".
  std::string Eval(const std::string& code, int results);

  std::unique_ptr<fHeap> m_heap;
  std::unique_ptr<RefusingAllocator> m_allocator;
  frLuaContextRef m_context;
  lua_State* L = nullptr;
};
