// The clip node: one clip bound to a clock, sampled through the playback
// rows, with its mirror set, events, motion and saved state.
#include "res/franim/frAnimNodeKinds.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/fMemory.h"
#include "core/runtime/fPool.h"
#include "res/franim/frAnim.h"
#include "res/franim/frAnimBoneOverride.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimPlaybackNode.h"
#include "res/franim/frAnimSourceSampling.h"
#include "res/franim/frAnimTypes.h"
#include "res/franim/frAnimNodeRows.h"

using namespace frAnimRows;

namespace {

// ---- kind 3: clip ----

// A mirroring clip evaluates the bones of the skeleton's mirror set from
// their partners' channels, mirrored; every other bone keeps its own.
bool InMirrorSet(const frAnimHierarchyData* h, uint32_t bone) {
  return h->mirrorPartners && h->mirrorBones && bone < h->boneCount && (h->mirrorBones.Get()[bone >> 5] >> (bone & 31) & 1);
}
bool MirrorsBone(const frAnimClipNode* n, uint32_t bone) {
  return n->source && (n->source->cursor.flags & kPlayMirrored) && InMirrorSet(Hierarchy(n), bone);
}

uint32_t ClipChannel(const frAnimClipNode* n, uint32_t bone, int kind) {
  const frAnimPlaybackNode* s = n->source;
  const frAnimHierarchyData* h = Hierarchy(n);
  const uint32_t look = MirrorsBone(n, bone) ? h->mirrorPartners[bone] : bone;
  if (look >= h->boneCount) return kAnimNoBone;
  const uint8_t b = uint8_t(look);
  uint32_t ch = kind == 0   ? LookupRotationChannel(b, *s->clip, s->mapping)
                : kind == 1 ? LookupTranslationChannel(b, *s->clip, s->mapping)
                            : LookupScaleChannel(b, *s->clip, s->mapping);
  uint32_t count = kind == 0 ? s->clip->rotationCount : kind == 1 ? s->clip->translationCount : s->clip->scaleCount;
  return ch < count ? ch : kAnimNoBone;
}

void ClipAdvance(frAnimNode* node, float) {
  auto* n = static_cast<frAnimClipNode*>(node);
  frAnimClock* clock = n->Clock();
  if (!clock || !n->source) return;
  frAnimClipCursor& cursor = n->source->cursor;
  n->previous = cursor.position;
  cursor.flags = (cursor.flags & ~uint32_t(kCursorPlayOnce)) | (clock->flags & kClockOnce);
  if (clock->flags & kClockPositionSet)
    frAnimCursorSetPosition(cursor, n->reversed ? 1 - clock->position : clock->position);
  n->previousWraps = 0;
  if (clock->flags & kClockAdvance) {
    frAnimCursorStep(cursor, clock->step);
    n->previousWraps = cursor.wraps;
  }
  // A mirrored clip on a named looping clock runs half a cycle apart from its partner.
  if (!(clock->flags & kClockOnce) && clock->name && (clock->flags & kClockPositionSet) &&
      (cursor.flags & kCursorMirrored))
    frAnimCursorStep(cursor, 0.5f);
  if (n->stamp != int32_t(n->root->frame)) {
    n->source->reader.ops->release(n->source->reader);
  } else {
    n->source->RefreshReader();
  }
}

void ClipTouch(frAnimNode* n, frAnimActivity& a, bool active) {
  if (Stamp(n, a, active)) ++a.activeSources;
}

void ClipBone(float, frAnimNode* node, float q[4], float t[4], uint32_t bone, frAnimEvalContext&,
              frAnimOverrideList* o, bool) {
  auto* n = static_cast<frAnimClipNode*>(node);
  const frAnimHierarchyData* h = Hierarchy(n);
  const bool additive = n->Additive();
  if (!n->source || !h || bone >= h->boneCount) {
    Rest(n, bone, q, t);
    return;
  }
  const uint32_t parent = h->parents ? h->parents[bone] : kAnimNoBone;
  float restQ[4], restT[4];
  Rest(n, bone, restQ, restT);
  // Additive clips carry differences, which take the simple mirror.
  const bool mirror = MirrorsBone(n, bone);
  uint32_t ch = ClipChannel(n, bone, 0);
  if (ch != kAnimNoBone) {
    SampleRotation(*n->source, bone, ch, q);
    if (mirror && additive) MirrorRotationSimple(q, parent, n->mirrorAxis);
    else if (mirror) MirrorRotation(q, bone, parent, n->mirrorAxis);
  } else if (additive) {
    q[0] = q[1] = q[2] = 0, q[3] = 1;
  } else {
    std::memcpy(q, restQ, 16);
  }
  ch = ClipChannel(n, bone, 1);
  if (ch != kAnimNoBone) {
    SampleTranslation(*n->source, bone, ch, t);
    if (mirror) MirrorTranslation(t, bone, parent, n->mirrorAxis);
  } else if (additive) {
    t[0] = t[1] = t[2] = 0;
  } else {
    std::memcpy(t, restT, 16);
  }
  t[3] = 0;
  if (o)
    for (frAnimBoneTarget* target : n->boneTargets)
      if (target->bone == bone) o->PushBack(target);
}

void ClipScale(frAnimNode* node, float s[4], float o[4], uint32_t bone) {
  auto* n = static_cast<frAnimClipNode*>(node);
  DefaultScale(s, o);
  if (!n->source || bone >= Bones(n)) return;
  uint32_t ch = ClipChannel(n, bone, 2);
  if (ch == kAnimNoBone) return;
  frAnimReadScale(n->source->reader, ch, o, s);
}

void ClipVisibility(frAnimNode* node, uint8_t* v) {
  auto* n = static_cast<frAnimClipNode*>(node);
  if (n->source) WriteSourceVisibility(*n->source, v);
}

void ClipTracks(frAnimNode* node, float* f) {
  auto* n = static_cast<frAnimClipNode*>(node);
  if (n->source) WriteSourceFloatTracks(*n->source, f, n->root->lockedFloats);
}

}  // namespace

const frAnimNodeOps frAnimClipOps = {ClipAdvance, ClipTouch, ClipBone, ClipScale,
                                     ClipVisibility, ClipTracks, NoOperation};

// ---- clip ----

frAnimClipNode::frAnimClipNode(frAnimManagerRoot* r) : frAnimNode(kNodeClip, r) {}

frAnimClipNode::~frAnimClipNode() { Reset(true); }

frAnimClock* frAnimClipNode::Clock() const { return root ? root->GetClock(clock) : nullptr; }
bool frAnimClipNode::Additive() const { return source && source->clip && (source->clip->flags & kClipAdditive); }

bool frAnimClipNode::Bind(AnimationClip* clip, uint32_t clockIndex, uint32_t playFlags) {
  frAnimClock* c = root ? root->GetClock(clockIndex) : nullptr;
  if (!clip || !c || !Hierarchy(this)) return false;
  Reset(true);
  AnimChannelMapping* mapping = MatchClipToSkeleton(*clip, *root->hierarchy);
  const frAnimPlayParams params{playFlags, 0, 1, 0, 1, 0};
  source = new (std::nothrow) frAnimPlaybackNode(nullptr, clip, params, Hierarchy(this), mapping, nullptr);
  if (!source) {
    AnimChannelMappingRelease(mapping);
    return false;
  }
  reversed = (source->cursor.flags & kPlayReversed) ? 1 : 0;
  mirrorAxis = uint32_t(source->mirrorPivot);
  clock = clockIndex;
  ++c->users;
  if (!(c->flags & kClockLengthKnown)) {
    c->length = clip->duration;
    c->flags |= kClockLengthKnown;
  }
  if (!(playFlags & 0x1)) c->flags |= kClockOnce;
  return true;
}

bool frAnimClipNode::AddTarget(const frAnimBoneTarget& target) {
  auto* copy = new (std::nothrow) frAnimBoneTarget(target);
  if (!copy) return false;
  if (!boneTargets.PushBack(copy)) {
    delete copy;
    return false;
  }
  return true;
}

void frAnimClipNode::Reset(bool) {
  if (frAnimClock* c = Clock()) --c->users;
  clock = 0;
  delete source;  // its key reader and channel mapping go with it
  source = nullptr;
  for (frAnimBoneTarget* t : boneTargets) delete t;
  boneTargets.Clear();
}

void frAnimClipNode::SetRate(float rate, bool) {
  if (frAnimClock* c = Clock()) c->rate = rate;
}

void frAnimClipNode::SetPosition(float position, bool) {
  frAnimClock* c = Clock();
  if (!c) return;
  c->position = reversed ? 1 - position : position;
  c->flags |= kClockPositionSet;
}

void frAnimClipNode::AccumulateMotion(float weight, float motion[4]) {
  if (!source) return;
  for (int k = 0; k < 4; ++k) motion[k] += weight * source->cursor.delta[k];
}

// A marker's first A entry holds its place in the clip (0..1); it is crossed
// when the cursor's step this frame passed over it.
void frAnimClipNode::CollectEvents(frAnimEventList& events) {
  if (!source || !source->clip || !(source->clip->flags & kClipMarkers) || !source->clip->markerTable) return;
  const AnimMarkerTable& table = *source->clip->markerTable;
  const float from = previous, to = source->cursor.position;
  const bool back = reversed;
  for (uint32_t i = 0; i < table.count && table.markers; ++i) {
    const AnimMarker& m = table.markers.Get()[i];
    if (!m.countA || !m.entriesA) continue;
    float at;
    std::memcpy(&at, m.entriesA.Get(), 4);
    bool crossed;
    if (previousWraps == 0) crossed = back ? (at < from && at >= to) : (at > from && at <= to);
    else crossed = back ? (at < from || at >= to) : (at > from || at <= to);
    if (crossed && from != to) events.PushBack(frAnimEvent{name, m.name, m.secondName, at});
  }
}

bool frAnimClipNode::SaveState(frAnimStateStore& store) {
  frAnimClock* c = Clock();
  if (!name || !c || !source) return true;
  return store.Put(frAnimStateRecord{name, 0, source->cursor.position, c->rate, 0, 0});
}

bool frAnimClipNode::RestoreState(const frAnimStateStore& store, bool) {
  if (!name || !Clock() || !source) return true;
  const frAnimStateRecord* r = store.Find(name, 0);
  if (!r) return false;
  SetPosition(r->pose, false);
  SetRate(r->motion, false);
  return true;
}

bool frAnimClipNode::SampleMotion(float out[4], float time) {
  out[0] = out[1] = out[2] = out[3] = 0;
  if (!source || !source->clip) return true;
  frAnimClipCursor probe;
  frAnimCursorInit(probe, source->clip, source->cursor.flags & (kCursorPlayOnce | kCursorReversed | kCursorMirrored));
  float length = source->clip->duration;
  frAnimCursorSetPosition(probe, length > 0 ? time / length : 0);
  std::memcpy(out, probe.motion, 16);
  return true;
}

void frAnimClipNode::GetAnimatedMasks(frAnimBitSet& bones, frAnimBitSet& tracks, frAnimMaskCache& cache) {
  if (CachedMasks(bones, tracks, cache)) return;
  EmptyMasks(bones, tracks);
  const frAnimHierarchyData* h = Hierarchy(this);
  if (source && source->clip && h) {
    frAnimBitSet b, t, v;
    frAnimAnimatedChannels(*source->clip, *h, source->mapping, b, t, v);
    // A mirror-set bone is driven by its partner's channels.
    if (source->cursor.flags & kPlayMirrored) {
      frAnimBitSet mirrored = frAnimBitSet::Empty(h->boneCount);
      for (uint32_t i = 0; i < h->boneCount; ++i)
        if (b.Test(MirrorsBone(this, i) ? h->mirrorPartners[i] : i)) mirrored.Set(i);
      b = mirrored;
    }
    bones = bones | b;
    tracks = tracks | t;
  }
  StoreMasks(bones, tracks, cache);
}

