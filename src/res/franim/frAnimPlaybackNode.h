// A playback node: one clip playing on one animation root's skeleton, with
// its position cursor, key reader, rate, layer and a linearly fading blend
// weight, and the weak references (caller-owned 4-byte slots) its owners
// hold on it. The slots read null once the node is killed or destroyed.
#pragma once
#include <cstdint>

#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"
#include "res/franim/frAnimKeyReader.h"

struct AnimChannelMapping;
struct frAnimHierarchyData;
struct frAnimPlaybackNode;

enum frAnimPlayFlags : uint32_t {
  kPlayOnce = 0x1,
  kPlayReversed = 0x2,
  kPlayMirrored = 0x4,
  kPlayFading = 0x8,
  kPlayStopAfterFade = 0x10,
  kPlayFinished = 0x20,
  kPlayFrozen = 0x40,
};

// The slot is a 4-byte address word: nodes live in kit memory.
using frAnimNodeSlot = fPtr32<frAnimPlaybackNode>;

struct frAnimHandleLink {
  frAnimHandleLink* next;
  frAnimHandleLink* previous;
  frAnimNodeSlot* slot;
};

struct frAnimPlayParams {
  uint32_t flags;  // bit 0 loop, 1 hold at the end, 2 mirror, 3 forward, 4 frozen
  float start;
  float rate;
  int32_t layer;
  float weight;
  float fadeTime;
};
static_assert(sizeof(frAnimPlayParams) == 24);

struct frAnimPlaybackNode {
  frAnimPlaybackNode(frAnimNodeSlot* slot, const AnimationClip* clip, const frAnimPlayParams& params,
                     const frAnimHierarchyData* hierarchy, AnimChannelMapping* mapping, const char* name);
  ~frAnimPlaybackNode();
  frAnimPlaybackNode(const frAnimPlaybackNode&) = delete;
  frAnimPlaybackNode& operator=(const frAnimPlaybackNode&) = delete;

  void Advance(float seconds);
  void SetWeight(float weight, float fadeTime, bool stop);
  void SetPropThrough(float position);
  void Kill();
  void RemoveHandle(frAnimNodeSlot* slot);
  // Points the key reader at the cursor's key pair (the root does this after Advance).
  void RefreshReader() { frAnimReaderRefresh(reader, cursor); }
  uint32_t Flags() const { return cursor.flags; }

  frAnimHandleLink handles;  // the list head; its slot stays null
  frAnimClipCursor cursor;
  frAnimKeyReader reader;
  const frAnimHierarchyData* hierarchy;
  const AnimationClip* clip;
  AnimChannelMapping* mapping;  // null when the clip's indices apply directly
  int32_t mirrorPivot;
  fName name;
  float rate;
  float weight;
  int32_t layer;
  float fadeStart;
  float fadeTarget;
  float fadeTime;

 private:
  void ClearHandles();
};

// The mirror pivot of a skeleton: the parent of its motion-root bone, 255 when none.
int32_t frAnimMirrorPivot(const frAnimHierarchyData* hierarchy);
