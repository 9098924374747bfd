// Test support of the binding layer's tests.
#include "frlua_fixture.h"

#include <cstring>

#include "core/fres/fResHandle.h"
#include "core/runtime/fMemory.h"
#include "lua/lopcodes.h"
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

int64_t ModuleSource::DataExtent(const fResSymbolRecord* record) {
  for (auto& [hash, entry] : m_entries)
    if (entry.record.get() == record) return int64_t(entry.size);
  return -1;
}

void ModuleSource::TamperLength(const std::string& name, uint32_t length) {
  Entry& entry = m_entries[fResNameHash((name + ":lua").c_str())];
  std::memcpy(static_cast<char*>(entry.block) + 12, &length, 4);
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

// A binary chunk whose main function returns 42: header, then the function
// record with every 32-bit field 4-aligned from the chunk's start.
std::string BinaryChunkReturning42() {
  std::string b;
  auto pad = [&] { while (b.size() % 4) b += '\xEE'; };
  auto word = [&](uint32_t v) { pad(); b.append(reinterpret_cast<const char*>(&v), 4); };
  b += '\x1B';
  b.append(10, 'h');
  word(0);  // source: none
  word(0);
  word(0);
  b += '\0';  // upvalues
  b += '\0';  // parameters
  b += '\x02';
  b += '\x02';  // stack size
  word(3);
  word(CREATE_ABx(OP_LOADK, 0, 0));
  word(CREATE_ABC(OP_RETURN, 0, 2, 0));
  word(CREATE_ABC(OP_RETURN, 0, 1, 0));
  word(1);
  b += char(LUA_TNUMBER);
  float k = 42;
  pad();
  b.append(reinterpret_cast<const char*>(&k), 4);
  word(0);  // nested functions
  word(3);
  for (int i = 0; i < 3; i++) word(1);
  word(0);  // locals
  word(0);  // upvalue names
  return b;
}
