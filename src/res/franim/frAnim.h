// frAnim, the skeletal-animation module: its counted start and stop, the
// handler set through which it hands out its three kinds of work (block
// decompression, source advance, pose evaluation), the list of live roots and
// the end-of-frame flip. Work reaches a handler set only through the active
// set; the module owns a set only when it built the default, job-based one.
#pragma once
#include <cstdint>

#include "core/fkernel/JobList.h"
#include "core/runtime/fLocks.h"
#include "res/franim/frAnimBitSet.h"

struct AnimBlockEntry;
class frAnimManagerRoot;

// Job lists of animate work: 1 the wanted bones, 2 the requested bones; 3 as
// a wait list means no wait.
constexpr uint32_t kAnimListWanted = 1;
constexpr uint32_t kAnimListRequested = 2;
constexpr uint32_t kAnimNoWait = 3;

class frAnimHandlerSet {
 public:
  virtual ~frAnimHandlerSet() = default;
  // Must cause frAnimDecompressBlock to run on the request.
  virtual void Decompress(AnimBlockEntry* request) = 0;
  virtual void WaitDecompress() = 0;
  // Must cause root->AdvanceSources(step) to run.
  virtual void SourceAdvance(frAnimManagerRoot* root, float step) = 0;
  virtual void WaitSourceAdvance() = 0;
  // Must cause root->Animate(copy of mask taken now, output) to run before
  // Finish returns for this frame. Work on one list runs in call order; with a
  // wait list other than 3 it starts after the work given to that list so far.
  virtual void Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t list,
                       uint32_t waitList) = 0;
  // Returns once all work given to the list has run.
  virtual void Finish(uint32_t list) = 0;
  virtual void WaitAll() = 0;
};

// Job payloads; the animate mask is copied, so callers may reuse their set.
struct frAnimDecompressPayload {
  AnimBlockEntry* request;
};
struct frAnimSourceAdvancePayload {
  frAnimManagerRoot* root;
  float step;
};
struct frAnimAnimatePayload {
  frAnimManagerRoot* root;
  uint32_t count;
  uint32_t words[5];
  int32_t output;
};
static_assert(sizeof(frAnimAnimatePayload) == sizeof(void*) + 28 + (sizeof(void*) == 8 ? 4 : 0));
// Fills the payload: the bit count and its (count + 31) / 32 meaningful words.
void frAnimFillAnimatePayload(frAnimAnimatePayload& payload, frAnimManagerRoot* root, const frAnimBitSet& mask,
                              int32_t output);

// The three kinds of work as job descriptors; a handler set that runs work at
// once calls them on a payload of its own.
class frAnimDecompressHandler : public JobDescriptor {
 public:
  frAnimDecompressHandler() : JobDescriptor("frAnimDecompressHandler") {}
  void Run(void* payload) override;
  void RunInPlace(void* payload) override { Run(payload); }
};
class frAnimSourceAdvanceHandler : public JobDescriptor {
 public:
  frAnimSourceAdvanceHandler() : JobDescriptor("frAnimSourceAdvanceHandler") {}
  void Run(void* payload) override;
  void RunInPlace(void* payload) override { Run(payload); }
};
class frAnimAnimateHandler : public JobDescriptor {
 public:
  frAnimAnimateHandler() : JobDescriptor("frAnimAnimateHandler") {}
  void Run(void* payload) override;
  void RunInPlace(void* payload) override { Run(payload); }
};

// The set the module builds when the application gives none: every request
// becomes a job on one of three job lists of 1024 bytes.
class frAnimDefaultHandlerSet : public frAnimHandlerSet {
 public:
  frAnimDefaultHandlerSet();
  ~frAnimDefaultHandlerSet() override;  // finishes and destroys the lists

  void Decompress(AnimBlockEntry* request) override;
  void WaitDecompress() override { WaitAll(); }
  void SourceAdvance(frAnimManagerRoot* root, float step) override;
  void WaitSourceAdvance() override { WaitAll(); }
  void Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output, uint32_t list,
               uint32_t waitList) override;
  void Finish(uint32_t list) override;
  void WaitAll() override;

  struct Slot {
    JobDescriptor* descriptor;
    const char* name;
    uint32_t zero;
  };
  frAnimDecompressHandler m_decompress;
  frAnimSourceAdvanceHandler m_advance;
  frAnimAnimateHandler m_animate;
  Slot m_slots[3];
  uint32_t m_next = 0;  // rotating list index
  JobList* m_lists[3] = {};

 private:
  JobList* Rotate();
};

// Every live root, unowned, under one spin lock.
struct frAnimRootEntry {
  frAnimRootEntry* next;
  frAnimRootEntry* previous;
  frAnimManagerRoot* root;
};
struct frAnimRootList {
  fSpinLock lock;
  frAnimRootEntry head;  // sentinel
};

// Start with the application's handler set, or null for the default set; a
// second start only counts.
void frAnimInit(frAnimHandlerSet* handlers);
void frAnimShutdown();
int32_t frAnimModuleCount();

frAnimHandlerSet* frAnimGetHandlerSet();
frAnimDefaultHandlerSet* frAnimGetDefaultHandlerSet();  // null when the application gave its own
frAnimRootList* frAnimGetRootList();                    // null before the first start
// Released skeletons that had been matched to clips.
uint32_t frAnimReleasedMappedHierarchies();

// Registration of a root in the list (its constructor and destructor).
void frAnimRegisterRoot(frAnimManagerRoot* root);
void frAnimUnregisterRoot(frAnimManagerRoot* root);

// The node pools by kind (1..12) and the pool of input links; null outside
// 1..12 and while the module is stopped.
class fPool;
fPool* frAnimGetNodePool(int32_t kind);
fPool* frAnimGetLinkPool();

// Finishes the frame's animate work and flips every registered root.
void frAnimEndFrame();
