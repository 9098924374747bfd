// Test support of the binding layer's tests.
#include "frlua_fixture.h"

#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/runtime/fMemory.h"
#include "lua/stdlib/lualibs.h"

void* RefusingAllocator::Alloc(size_t bytes) {
  if (refuseNext > 0) {
    --refuseNext;
    ++refused;
    return nullptr;
  }
  return GameLuaAllocator::Alloc(bytes);
}

void* RefusingAllocator::Realloc(void* pointer, size_t bytes) {
  if (refuseNext > 0) {
    --refuseNext;
    ++refused;
    return nullptr;
  }
  return GameLuaAllocator::Realloc(pointer, bytes);
}

ModuleSource::~ModuleSource() {
  DetachAllHandles();
  for (auto& [hash, entry] : m_entries) MemFree(entry.block);
}

fResSymbolRecord* ModuleSource::Find(const char*, const char* extension, uint32_t hash) {
  if (std::strcmp(extension, "lua") != 0) return nullptr;
  auto it = m_entries.find(hash);
  return it == m_entries.end() ? nullptr : it->second.record.get();
}

void ModuleSource::Define(const std::string& name, const std::string& bytes) {
  Entry& entry = m_entries[fResNameHash((name + ":lua").c_str())];
  MemFree(entry.block);
  entry.size = 16 + bytes.size();
  entry.block = MemAlloc(entry.size);
  uint32_t header[4] = {0, 0, 0, uint32_t(bytes.size())};
  std::memcpy(entry.block, header, 16);
  std::memcpy(static_cast<char*>(entry.block) + 16, bytes.data(), bytes.size());
  if (!entry.record) entry.record.reset(new fResSymbolRecord{this, 0, nullptr});
  entry.record->data = uintptr_t(entry.block);
}

void ModuleSource::Scribble(const std::string& name) {
  Entry& entry = m_entries[fResNameHash((name + ":lua").c_str())];
  std::memset(entry.block, 0xEE, entry.size);
}

void FrLuaTest::SetUp() {
  frLuaInitialise();
  m_heap.reset(new fHeap(4 << 20, nullptr, kHeapReserve));
  m_allocator.reset(new RefusingAllocator(m_heap.get()));
  m_context = frLuaCreate(m_allocator.get());
  ASSERT_TRUE(m_context);
  L = m_context->GetState();
}

void FrLuaTest::TearDown() {
  m_context = frLuaContextRef();
  m_allocator.reset();
  m_heap.reset();
  frLuaShutdown();
}

std::string FrLuaTest::Eval(const std::string& code, int results) {
  if (luaL_loadbuffer(L, code.data(), code.size(), "=run") != 0 || lua_pcall(L, 0, results, 0) != 0) {
    std::string error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
    lua_pop(L, 1);
    return error;
  }
  return "";
}

std::string FrLuaTest::Run(const std::string& code) {
  int top = lua_gettop(L);
  std::string error = Eval(code, 0);
  EXPECT_EQ(lua_gettop(L), top);
  return error;
}
