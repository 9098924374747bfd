#include "res/franim/frAnimPlaybackNode.h"

#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimTypes.h"

namespace {

uint32_t PlayFlags(uint32_t params) {
  uint32_t flags = 0;
  if (!(params & 0x1)) flags |= kPlayOnce;
  if (!(params & 0x8)) flags |= kPlayReversed;
  if (params & 0x4) flags |= kPlayMirrored;
  if (params & 0x10) flags |= kPlayFrozen;
  return flags;
}

}  // namespace

int32_t frAnimMirrorPivot(const frAnimHierarchyData* h) {
  if (!h || h->motionRootBone >= h->boneCount || h->motionRootBone == 255 || !h->parents) return 255;
  return h->parents[h->motionRootBone];
}

frAnimPlaybackNode::frAnimPlaybackNode(frAnimNodeSlot* slot, const AnimationClip* clip_,
                                       const frAnimPlayParams& params, const frAnimHierarchyData* hierarchy_,
                                       AnimChannelMapping* mapping_, const char* name_)
    : hierarchy(hierarchy_), clip(clip_), mapping(mapping_) {
  handles.next = handles.previous = &handles;
  handles.slot = nullptr;
  frAnimCursorInit(cursor, clip, PlayFlags(params.flags));
  frAnimReaderInit(reader, clip);
  mirrorPivot = frAnimMirrorPivot(hierarchy);
  name = frAnimIntern(name_ ? name_ : "");
  rate = params.rate;
  weight = 0;
  layer = params.layer;
  fadeStart = 0, fadeTarget = 1, fadeTime = 0;
  SetPropThrough(params.start);
  if (params.fadeTime > 0) {
    fadeStart = weight;
    fadeTarget = params.weight;
    fadeTime = params.fadeTime;
    cursor.flags = (cursor.flags | kPlayFading) & ~uint32_t(kPlayStopAfterFade);
  } else {
    cursor.flags &= ~uint32_t(kPlayFading);
    weight = params.weight;
  }
  if (slot) {
    if (frAnimPlaybackNode* old = slot->Get()) old->RemoveHandle(slot);
    auto* link = new frAnimHandleLink{&handles, handles.previous, slot};
    handles.previous->next = link;
    handles.previous = link;
    *slot = this;
  }
}

frAnimPlaybackNode::~frAnimPlaybackNode() {
  ClearHandles();
  frAnimReleaseName(name);
  AnimChannelMappingRelease(mapping);
  if (reader.ops) reader.ops->release(reader);
}

void frAnimPlaybackNode::ClearHandles() {
  for (frAnimHandleLink* link = handles.next; link != &handles;) {
    frAnimHandleLink* next = link->next;
    if (link->slot) *link->slot = nullptr;
    delete link;
    link = next;
  }
  handles.next = handles.previous = &handles;
}

void frAnimPlaybackNode::Advance(float dt) {
  if (cursor.flags & kPlayFrozen) return;
  frAnimCursorStep(cursor, clip ? frAnimNormalisedStep(*clip, dt, rate) : 0.0f);
  if (!(cursor.flags & kPlayFading)) return;
  bool cleared = false;
  if (fadeTarget > fadeStart) {
    if (weight >= fadeTarget) {
      cleared = true;
    } else {
      weight += fadeTime > 0 ? (fadeTarget - fadeStart) * dt / fadeTime : fadeTarget - weight;
      if (weight >= fadeTarget) weight = fadeTarget;
    }
  } else {
    if (weight <= fadeTarget) {
      cleared = true;
    } else {
      weight -= fadeTime > 0 ? (fadeStart - fadeTarget) * dt / fadeTime : weight - fadeTarget;
      if (weight <= fadeTarget) weight = fadeTarget;
    }
  }
  if (!cleared) return;
  cursor.flags &= ~uint32_t(kPlayFading);
  if (cursor.flags & kPlayStopAfterFade) Kill();
}

void frAnimPlaybackNode::SetWeight(float w, float time, bool stop) {
  if (time > 0) {
    fadeStart = weight;
    fadeTarget = w;
    fadeTime = time;
    cursor.flags |= kPlayFading;
    if (stop) cursor.flags |= kPlayStopAfterFade;
    else cursor.flags &= ~uint32_t(kPlayStopAfterFade);
    return;
  }
  cursor.flags &= ~uint32_t(kPlayFading);
  weight = w;
  if (stop) Kill();
}

void frAnimPlaybackNode::SetPropThrough(float position) { frAnimCursorSetPosition(cursor, position); }

void frAnimPlaybackNode::Kill() {
  cursor.flags |= kPlayFinished;
  ClearHandles();
}

void frAnimPlaybackNode::RemoveHandle(frAnimNodeSlot* slot) {
  if (!slot) return;
  for (frAnimHandleLink* link = handles.next; link != &handles; link = link->next) {
    if (link->slot != slot) continue;
    if (*slot) *slot = nullptr;
    link->previous->next = link->next;
    link->next->previous = link->previous;
    delete link;
    return;
  }
}
