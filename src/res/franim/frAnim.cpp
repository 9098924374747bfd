// The frAnim module. Only the start that raises the counter from 0 builds
// state and only the stop that lowers it to 0 tears it down; the module holds
// one count each of the job system, the shared name table and (through its
// type registrations) the resource system in between.
#include "res/franim/frAnim.h"

#include <atomic>
#include <new>

#include "core/fkernel/JobSystem.h"
#include "core/runtime/fPool.h"
#include "core/runtime/fName.h"
#include "res/franim/frAnimBlockCache.h"
#include "res/franim/frAnimChannelMapping.h"
#include "res/franim/frAnimHierarchyData.h"
#include "res/franim/frAnimKeyReader.h"
#include "res/franim/frAnimManagerRoot.h"
#include "res/franim/frAnimNodeKinds.h"
#include "res/franim/frAnimTypes.h"
#include "res/frmodel/frModelDataListener.h"

namespace {

// Drops the channel mappings of a skeleton that clips were matched against.
class frAnimModelDataListener : public frModelDataListener {
 public:
  void OnHierarchyReleased(frAnimHierarchyData* h) override {
    if (!h || !(h->groupWord & kAnimMatchedBit)) return;
    g_releasedMapped.fetch_add(1);
    frAnimSkeletonReleased(*h);
  }
  static std::atomic<uint32_t> g_releasedMapped;
};
std::atomic<uint32_t> frAnimModelDataListener::g_releasedMapped{0};

struct Module {
  int32_t count = 0;
  frAnimRootList* roots = nullptr;
  frAnimHandlerSet* active = nullptr;
  frAnimDefaultHandlerSet* owned = nullptr;
};
Module g_module;
fPool* frAnimNodePools[13] = {};  // node kinds 1..12 at their kind, links at 0
frAnimModelDataListener g_listener;

const char* const kMotionTrackNames[4] = {"X Motion Track", "Y Motion Track", "Z Motion Track",
                                          "RotY Motion Track"};

// 64 elements a block; sizes rounded to 16 so every node keeps its alignment.
fPool* NewNodePool(uint32_t size) {
  size = (size + 15) & ~15u;
  return new (std::nothrow) fPool(GetDefaultAllocator(), size, 64 * size + 16);
}

}  // namespace

// ---- work ----

void frAnimFillAnimatePayload(frAnimAnimatePayload& p, frAnimManagerRoot* root, const frAnimBitSet& mask,
                              int32_t output) {
  p.root = root;
  p.count = mask.count;
  for (uint32_t w = 0; w < 5; ++w) p.words[w] = w < mask.WordCount() ? mask.words[w] : 0;
  p.output = output;
}

void frAnimDecompressHandler::Run(void* payload) {
  if (payload) frAnimDecompressBlock(static_cast<frAnimDecompressPayload*>(payload)->request);
}

void frAnimSourceAdvanceHandler::Run(void* payload) {
  if (!payload) return;
  auto* p = static_cast<frAnimSourceAdvancePayload*>(payload);
  p->root->AdvanceSources(p->step);
}

void frAnimAnimateHandler::Run(void* payload) {
  if (!payload) return;
  auto* p = static_cast<frAnimAnimatePayload*>(payload);
  frAnimBitSet mask;
  mask.count = p->count;
  for (uint32_t w = 0; w < 5; ++w) mask.words[w] = p->words[w];
  p->root->Animate(frAnimBitSetMask(mask), p->output);
}

// ---- the default set ----

frAnimDefaultHandlerSet::frAnimDefaultHandlerSet()
    : m_slots{{&m_decompress, "frAnimDecompressHandler", 0},
              {&m_advance, "frAnimSourceAdvanceHandler", 0},
              {&m_animate, "frAnimAnimateHandler", 0}} {
  for (JobList*& list : m_lists) list = JobList::Create(1024, kJobMaskAllQueues, 0);
}

frAnimDefaultHandlerSet::~frAnimDefaultHandlerSet() {
  for (JobList*& list : m_lists) {
    JobList::Destroy(list, 2);
    list = nullptr;
  }
}

JobList* frAnimDefaultHandlerSet::Rotate() {
  JobList* list = m_lists[m_next];
  m_next = (m_next + 1) % 3;
  return list;
}

// A job that finds no room (or no list) runs at once rather than being lost.
void frAnimDefaultHandlerSet::Decompress(AnimBlockEntry* request) {
  frAnimDecompressPayload payload{request};
  JobList* list = Rotate();
  void* job = list ? list->AddJob(&m_decompress, sizeof payload, 0) : nullptr;
  if (!job) return m_decompress.Run(&payload);
  *static_cast<frAnimDecompressPayload*>(job) = payload;
  list->Commit();
}

void frAnimDefaultHandlerSet::SourceAdvance(frAnimManagerRoot* root, float step) {
  frAnimSourceAdvancePayload payload{root, step};
  JobList* list = Rotate();
  void* job = list ? list->AddJob(&m_advance, sizeof payload, 0) : nullptr;
  if (!job) return m_advance.Run(&payload);
  *static_cast<frAnimSourceAdvancePayload*>(job) = payload;
  list->Commit();
}

void frAnimDefaultHandlerSet::Animate(frAnimManagerRoot* root, const frAnimBitSet* mask, int32_t output,
                                      uint32_t l, uint32_t w) {
  frAnimAnimatePayload payload;
  frAnimFillAnimatePayload(payload, root, mask ? *mask : frAnimBitSet{}, output);
  JobList* list = l < 3 ? m_lists[l] : nullptr;
  if (list && w < 3) {
    if (w == l) {
      list->SyncSelf();
    } else if (m_lists[w]) {
      list->AddDependency(m_lists[w], m_lists[w]->InsertSyncPoint());
    }
  }
  void* job = list ? list->AddJob(&m_animate, sizeof payload, 0) : nullptr;
  if (!job) {
    // Ordering still holds: what the list already has runs first.
    if (list) list->WaitAll(0);
    return m_animate.Run(&payload);
  }
  *static_cast<frAnimAnimatePayload*>(job) = payload;
  list->Commit();
}

void frAnimDefaultHandlerSet::Finish(uint32_t l) {
  if (l < 3 && m_lists[l]) m_lists[l]->WaitAll(0);
}

void frAnimDefaultHandlerSet::WaitAll() {
  for (JobList* list : m_lists)
    if (list) list->WaitAll(0);
}

// ---- module ----

void frAnimInit(frAnimHandlerSet* handlers) {
  if (++g_module.count > 1) return;
  JobSystemModuleStart();
  InitSharedNameTable();
  frAnimResourceTypesStart();
  AddModelDataListener(&g_listener);
  if (!g_module.roots) {
    g_module.roots = new (std::nothrow) frAnimRootList;
    if (g_module.roots) g_module.roots->head = frAnimRootEntry{&g_module.roots->head, &g_module.roots->head, nullptr};
  }
  g_module.active = handlers;
  if (!handlers) g_module.active = g_module.owned = new (std::nothrow) frAnimDefaultHandlerSet;
  for (int32_t k = 1; k <= kNodeKindCount; ++k)
    if (!frAnimNodePools[k]) frAnimNodePools[k] = NewNodePool(frAnimNodeKindSize(k));
  if (!frAnimNodePools[0]) frAnimNodePools[0] = NewNodePool(sizeof(frAnimNodeLink));
  for (int i = 0; i < 4; ++i) frAnimMotionTrackNames[i] = frAnimIntern(kMotionTrackNames[i]);
}

void frAnimShutdown() {
  if (g_module.count <= 0) return;
  if (g_module.count-- != 1) return;
  for (fName& name : frAnimMotionTrackNames) frAnimReleaseName(name);
  for (fPool*& pool : frAnimNodePools) {
    delete pool;
    pool = nullptr;
  }
  if (g_module.owned) {
    delete g_module.owned;
    g_module.owned = nullptr;
  }
  if (frAnimRootList* list = g_module.roots) {
    for (frAnimRootEntry* e = list->head.next; e != &list->head;) {
      frAnimRootEntry* next = e->next;
      delete e;
      e = next;
    }
    delete list;
    g_module.roots = nullptr;
  }
  RemoveModelDataListener(&g_listener);
  frAnimPurgeUnusedChannels();
  frAnimResourceTypesStop();
  ReleaseSharedNameTable();
  JobSystemModuleStop();
}

int32_t frAnimModuleCount() { return g_module.count; }
frAnimHandlerSet* frAnimGetHandlerSet() { return g_module.count > 0 ? g_module.active : nullptr; }
frAnimDefaultHandlerSet* frAnimGetDefaultHandlerSet() { return g_module.owned; }
frAnimRootList* frAnimGetRootList() { return g_module.roots; }
fPool* frAnimGetNodePool(int32_t kind) {
  return kind >= 1 && kind <= kNodeKindCount ? frAnimNodePools[kind] : nullptr;
}
fPool* frAnimGetLinkPool() { return frAnimNodePools[0]; }
uint32_t frAnimReleasedMappedHierarchies() { return frAnimModelDataListener::g_releasedMapped.load(); }

void frAnimRegisterRoot(frAnimManagerRoot* root) {
  frAnimRootList* list = g_module.roots;
  if (!list) return;
  auto* e = new (std::nothrow) frAnimRootEntry{&list->head, nullptr, root};
  if (!e) return;
  list->lock.Lock();
  e->previous = list->head.previous;
  list->head.previous->next = e;
  list->head.previous = e;
  list->lock.Unlock();
}

void frAnimUnregisterRoot(frAnimManagerRoot* root) {
  frAnimRootList* list = g_module.roots;
  if (!list) return;
  list->lock.Lock();
  for (frAnimRootEntry* e = list->head.next; e != &list->head; e = e->next) {
    if (e->root != root) continue;
    e->previous->next = e->next;
    e->next->previous = e->previous;
    delete e;
    break;
  }
  list->lock.Unlock();
}

void frAnimEndFrame() {
  frAnimRootList* list = g_module.roots;
  if (!list) return;
  if (frAnimHandlerSet* set = g_module.active) {
    // The default set's animate work can sit on any of its lists: wait for all
    // three, or a flip could race a job still writing a back buffer.
    if (set == g_module.owned)
      set->WaitAll();
    else
      set->Finish(kAnimListRequested);
  }
  list->lock.Lock();
  for (frAnimRootEntry* e = list->head.next; e != &list->head; e = e->next) e->root->FlipPoseBuffers();
  list->lock.Unlock();
}
