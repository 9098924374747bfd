// The base of every script-created world object (2D sprite objects, 3D model
// objects, bloom models, 2D trails) and the script class "LuaGameObject"
// whose eleven methods they all inherit. The object manager alone creates
// and deletes these objects; scripts only hold wrappers of them, which go
// dead (hold null) when the manager deletes the object.
#pragma once
#include <cstdint>

#include "core/runtime/fString.h"
#include "lua/lua.h"

struct frLuaClassDesc;

// Id in bits 16-31, owner player in bits 8-15, bits 0-7 zero: at most 24
// significant bits, so a handle converts exactly to a script number.
using GameObjectHandle = uint32_t;

enum ObjectKind : int32_t {
  kObjectKind2D = 2,       // LuaGameObject2D
  kObjectKind3D = 3,       // LuaGameObject3D
  kObjectKindTrail2D = 7,  // LuaTextureTrail2D
  kObjectKindBloom = 8,    // LuaGameObjectBloomModel
};

// Flag word bits shared by the script methods, the manager's 2D pass and the
// derived renders.
enum : uint32_t {
  kGameObjectVisible = 0x01,
  kGameObjectVisibleOnPlayers = 0x1E,  // bits 1-4: players 1-4
  kGameObjectDestroyRequested = 0x20,  // also the 2D pass's bit for view slots above 4
  kGameObjectCreatePending = 0x40,     // creation messages delayed until SendCreateMsgs
};

// A link of one of the object manager's intrusive lists; `object` is the
// object that embeds it (a LuaGameObject, or a 3D trail in the fifth list).
struct ObjectListNode {
  ObjectListNode* next = nullptr;
  ObjectListNode* previous = nullptr;
  void* object = nullptr;
};

class LuaGameObject {
 public:
  LuaGameObject(GameObjectHandle handle, int32_t kind, int32_t type, bool mirrored, bool delayed);
  // The manager deletes every kind through this.
  virtual ~LuaGameObject();
  LuaGameObject(const LuaGameObject&) = delete;
  LuaGameObject& operator=(const LuaGameObject&) = delete;

  int32_t Release() { return --m_refCount; }
  int32_t SetRefCount(int32_t count) { return m_refCount = count; }
  int32_t RefCount() const { return m_refCount; }

  // The object of a LuaGameObject wrapper (or instance table) of any derived
  // class at the index; null for anything else or a dead wrapper.
  static LuaGameObject* FromLuaValue(lua_State* L, int index);

  GameObjectHandle Handle() const { return m_handle; }
  uint8_t Owner() const { return uint8_t(m_handle >> 8); }
  int32_t Type() const { return m_type; }
  int32_t SubType() const { return m_subType; }
  bool Mirrored() const { return m_mirrored; }
  uint32_t Flags() const { return m_flags; }
  void SetFlags(uint32_t flags) { m_flags = flags; }
  const fString& DebugName() const { return m_debugName; }
  void SetDebugName(const char* name) { m_debugName = name; }

  // The node that links the object into its kind's list. Kept in the base,
  // so the manager reaches it the same way for every kind.
  ObjectListNode m_listNode;

 protected:
  bool m_mirrored;
  GameObjectHandle m_handle;
  int32_t m_type;
  int32_t m_subType;
  int32_t m_refCount = 0;
  uint32_t m_flags;
  fString m_debugName;
};

// The class description; derived script classes name it as their base. A
// derived class pushes its objects as LuaGameObject pointers (the base comes
// first in every derived class, so both addresses agree).
extern const frLuaClassDesc kLuaGameObjectClass;
