// The render graph, its compile and its execution (see the header).
#include "core/fFragment/fFragmentRenderGraph.h"

#include <algorithm>
#include <cstring>

#include "core/device/f3dBuffer.h"
#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/f3dx/f3dxContext.h"
#include "core/f3dx/f3dxEffect.h"
#include "core/fFragment/fFragmentRenderLayer.h"
#include "core/fFragment/fFragmentUtils.h"
#include "core/runtime/f3dColour.h"
#include "core/runtime/fReport.h"
#include "effects/fFragmentPipeline.fxb.h"

namespace {

#ifndef NDEBUG
void Report(const char* text) {
  ReportMessage(kReportError, nullptr, text, "fFragment", 0, __FILE__, __LINE__, __func__);
}
#endif

template <class T>
void Drop(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

// Texture and surface usage codes of the compile.
constexpr uint16_t kUsageTarget = 2;            // a colour texture drawn into
constexpr uint16_t kUsageResolve = 4;           // resolve copies and plain targets
constexpr uint16_t kUsageDepth = 17;            // pooled depth-stencil
constexpr uint16_t kUsagePooledTarget = 18;     // pooled colour target

// Levels of a mip chain: as many as the halvings of the width stay at least
// 4 texels wide; 0 (the device's full chain) for a width under 4.
uint32_t MipLevels(uint32_t width) {
  uint32_t n = 0;
  for (uint32_t w = width; w >= 4; w /= 2) ++n;
  return n;
}

}  // namespace

// ---- nodes ----

fFragmentNode::fFragmentNode(fFragmentRenderGraph* graph) : m_graph(graph) {
  m_inputs.Resize(2);
  for (fFragmentNodeInput& in : m_inputs) in = {nullptr, 0};
  if (graph) graph->m_nodes.PushBack(this);
}

fFragmentNode::~fFragmentNode() {
  if (m_graph) m_graph->RemoveFromNodeList(this);
  ReleaseTargets();
}

bool fFragmentNode::SetInputCount(uint32_t n) {
  const uint32_t old = m_inputs.Count();
  if (!m_inputs.Resize(n)) return false;
  for (uint32_t i = old; i < n; ++i) m_inputs[i] = {nullptr, 0};
  if (m_graph) m_graph->MarkChanged();
  return true;
}

void fFragmentNode::SetTargetDesc(uint32_t width, uint32_t height, uint32_t format, uint32_t multisample) {
  m_requestedWidth = width;
  m_requestedHeight = height;
  m_requestedFormat = format;
  m_requestedMultisample = multisample;
  if (m_graph) m_graph->MarkChanged();
}

void fFragmentNode::SetViewport(uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  m_viewport[0] = x;
  m_viewport[1] = y;
  m_viewport[2] = width;
  m_viewport[3] = height;
  if (!m_viewportSet && m_graph) m_graph->MarkChanged();
  m_viewportSet = 1;
}

void fFragmentNode::SetClear(uint32_t flags, const float colour[4], float depth, uint8_t stencil) {
  clearFlags = flags;
  std::memcpy(clearColour, colour, sizeof clearColour);
  clearDepth = depth;
  clearStencil = stencil;
  bool inRange = true;
  for (int i = 0; i < 4; ++i) inRange &= colour[i] >= 0.0f && colour[i] <= 1.0f;
  clearFloat = inRange ? 0 : 1;
  if (inRange) clearPacked = f3dColour::FromFloatRGBA(colour[0], colour[1], colour[2], colour[3]).argb;
}

void fFragmentNode::ReleaseTargets() {
  Drop(m_colourSurface);
  Drop(m_resolveTexture);
  Drop(m_resolveSurface);
  Drop(m_colourTexture);
  for (f3dSurface*& s : m_mipSurfaces) Drop(s);
  m_mipSurfaces.SetCount(0);
  Drop(m_depthSurface);
  m_hasResolve = 0;
}

// ---- the graph's shape ----

fFragmentRenderGraph::fFragmentRenderGraph(fFragmentRenderLayer* owner) : m_owner(owner) {
  f3dxContext* context = owner ? owner->EffectContext() : nullptr;
  if (!context) return;
  m_pipeline = EffectLoad(context, kEffect_fFragmentPipeline, kEffect_fFragmentPipelineSize, false, nullptr);
  if (!m_pipeline) return;
  static const char* const kNames[kPipelineParameterCount] = {"c_srcDepthTexture", "c_srcBlendTexture",
                                                              "c_projectionZScale", "c_screenSizes", "c_srcMipLevel"};
  for (uint32_t i = 0; i < kPipelineParameterCount; ++i)
    m_parameters[i] = EffectFindParameter(m_pipeline, nullptr, kNames[i], true);
}

fFragmentRenderGraph::~fFragmentRenderGraph() {
  // Nodes outliving the graph forget it.
  for (fFragmentNode* node : m_nodes) node->m_graph = nullptr;
  Drop(m_output);
  if (m_pipeline) m_pipeline->Release();
}

void fFragmentRenderGraph::RemoveFromNodeList(fFragmentNode* node) {
  for (uint32_t i = 0; i < m_nodes.Count(); ++i)
    if (m_nodes[i] == node) {
      m_nodes.Erase(i);
      break;
    }
  // A node going away leaves no link, input, child entry or plan that still
  // names it.
  for (fFragmentNode* other : m_nodes) {
    for (DynArray<fFragmentNodeLink>& links : other->m_outputs)
      for (uint32_t i = links.Count(); i-- > 0;)
        if (links[i].target == node) links.Erase(i);
    for (fFragmentNodeInput& in : other->m_inputs)
      if (in.source == node) in = {nullptr, 0};
    for (uint32_t i = other->m_children.Count(); i-- > 0;)
      if (other->m_children[i] == node) other->m_children.Erase(i);
  }
  for (fFragmentNode* child : node->m_children) --child->m_useCount;
  auto drop = [node](DynArray<fFragmentNode*>& list) {
    for (uint32_t i = list.Count(); i-- > 0;)
      if (list[i] == node) list.Erase(i);
  };
  drop(m_visit);
  drop(m_ordered);
  if (m_final == node) m_final = nullptr;
  for (fFragmentRenderCommand& c : m_commands)
    if (c.node == node) {
      m_commands.SetCount(0);
      m_commands.PushBack({kCmdEndBlock, nullptr});
      break;
    }
  m_changed = 1;
}

void fFragmentRenderGraph::AddNode(fFragmentNode* node, fFragmentNode* owner) {
  owner->m_children.PushBack(node);
  ++node->m_useCount;
  m_changed = 1;
}

void fFragmentRenderGraph::RemoveNode(fFragmentNode* node, fFragmentNode* owner) {
  for (uint32_t i = 0; i < owner->m_children.Count(); ++i)
    if (owner->m_children[i] == node) {
      owner->m_children.Erase(i);
      --node->m_useCount;
      break;
    }
  m_changed = 1;
}

void fFragmentRenderGraph::Connect(fFragmentNode* source, uint32_t row, fFragmentNode* target, uint32_t index) {
  if (!source || !target || row > 1) return;
  if (index >= target->m_inputs.Count() && !target->SetInputCount(index + 1)) return;
  bool present = false;
  for (const fFragmentNodeLink& l : source->m_outputs[row]) present |= l.target == target && l.index == index;
  if (!present && source->m_outputs[row].PushBack({target, index})) source->OutputConnected(row, target, index);
  const fFragmentNodeInput old = target->m_inputs[index];
  target->m_inputs[index] = {source, row};
  target->InputChanged(index, old.source, old.row);
  m_changed = 1;
}

void fFragmentRenderGraph::Disconnect(fFragmentNode* source, uint32_t row, fFragmentNode* target, uint32_t index) {
  if (!source || row > 1) return;
  DynArray<fFragmentNodeLink>& links = source->m_outputs[row];
  for (uint32_t i = 0; i < links.Count(); ++i) {
    if (links[i].target != target || links[i].index != index) continue;
    links[i] = links[links.Count() - 1];
    links.SetCount(links.Count() - 1);
    source->OutputDisconnected(row, target, index);
    break;
  }
  m_changed = 1;
}

void fFragmentRenderGraph::SetFinalNode(fFragmentNode* node, f3dSurface* output) {
  m_final = node;
  if (output) output->AddRef();
  Drop(m_output);
  m_output = output;
  m_changed = 1;
}

// ---- prepare: visit, check, order ----

bool fFragmentRenderGraph::BuildVisitList(fFragmentNode* node) {
  fFragmentCompileScratch* s = node->m_scratch;
  if (!s) return false;  // a node of another graph
  if (s->visited) return true;
  s->visited = true;
  for (const fFragmentNodeInput& in : node->m_inputs)
    if (in.source && !BuildVisitList(in.source)) return false;
  for (fFragmentNode* child : node->m_children)
    if (!BuildVisitList(child)) return false;
  return m_visit.PushBack(node);
}

bool fFragmentRenderGraph::Validate(const char** why) const {
  for (fFragmentNode* node : m_visit) {
    if (node->m_kind != fFragmentNode::kKindRender) continue;
    uint32_t counted[2] = {0, 0};
    for (uint32_t row = 0; row < 2; ++row)
      for (const fFragmentNodeLink& l : node->m_outputs[row]) {
        if (!l.target || l.target->m_kind != fFragmentNode::kKindRender) continue;
        if (row == 0) {
          if (l.index == 1) return *why = "a depth output feeds a colour input", false;
          if (l.index >= 2 && !node->depthReadable)
            return *why = "a depth output is read as a texture from a node that does not allow it", false;
          counted[0] += l.index == 0;
        } else {
          if (l.index == 0) return *why = "a colour output feeds a depth input", false;
          counted[1] += l.index == 1;
        }
      }
    if (counted[0] > 1 || counted[1] > 1) return *why = "an output is continued by more than one node", false;
  }
  return true;
}

void fFragmentRenderGraph::Order(fFragmentNode* node) {
  fFragmentCompileScratch* s = node->m_scratch;
  if (!s || s->ordered) return;
  s->ordered = true;
  struct Dependency {
    fFragmentNode* node;
    uint32_t order;  // class, then index
    uint32_t index;
  };
  DynArray<Dependency> deps;
  auto collect = [&deps](fFragmentNode* n, uint32_t cls, uint32_t index) {
    if (!n) return;
    for (Dependency& d : deps)
      if (d.node == n) {
        d.order = cls;
        d.index = index;
        return;
      }
    deps.PushBack({n, cls, index});
  };
  fFragmentView* view = node->GetView();
  for (uint32_t i = 0; i < node->m_children.Count(); ++i) {
    fFragmentNode* child = node->m_children[i];
    const bool sameView = child->hasView && node->hasView && view && child->GetView() == view;
    collect(child, sameView ? 1 : 0, i);
  }
  for (uint32_t i = 2; i < node->m_inputs.Count(); ++i) collect(node->m_inputs[i].source, 2, i);
  collect(node->m_inputs[1].source, 3, 0);
  collect(node->m_inputs[0].source, 4, 0);
  std::stable_sort(deps.begin(), deps.end(), [](const Dependency& a, const Dependency& b) {
    return a.order != b.order ? a.order < b.order : a.index < b.index;
  });
  for (const Dependency& d : deps) Order(d.node);
  s->orderPosition = int32_t(m_ordered.Count());
  m_ordered.PushBack(node);
}

void fFragmentRenderGraph::Prepare() {
  m_frameOpen = 0;
  if (m_changed) {
    m_changed = 0;
    DynArray<fFragmentCompileScratch> scratch;
    const bool room = scratch.Resize(m_nodes.Count());
    for (uint32_t i = 0; room && i < m_nodes.Count(); ++i) {
      scratch[i] = fFragmentCompileScratch{};
      m_nodes[i]->m_scratch = &scratch[i];
    }
    m_visit.SetCount(0);
    m_ordered.SetCount(0);
    const char* why = nullptr;
    bool ok = room;
    if (!room)
      why = "no memory for the compile";
    else if (!m_final)
      why = "the graph has no final node", ok = false;
    else if (!BuildVisitList(m_final))
      why = "a node of another graph is connected", ok = false;
    else if (Validate(&why)) {
      Order(m_final);
      ok = Compile(&why);
    } else {
      ok = false;
    }
    ++m_compiles;
    if (!ok) {
      m_ordered.SetCount(0);
      m_commands.SetCount(0);
      m_commands.PushBack({kCmdEndBlock, nullptr});
#ifndef NDEBUG
      Report(TempFormat("render graph draws nothing until its shape changes: %s", why ? why : "compile failed"));
#endif
    }
    for (fFragmentNode* node : m_nodes) node->m_scratch = nullptr;
  }
  m_runPosition = 0;
  for (fFragmentNode* node : m_visit) node->PrepareFrame();
}

// ---- compile ----

bool fFragmentRenderGraph::Compile(const char** why) {
  m_commands.SetCount(0);
  for (fFragmentNode* node : m_nodes) node->ReleaseTargets();
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;

  // Sizes: a continuing node takes its source's size and the lower sampling.
  for (fFragmentNode* node : m_ordered) {
    if (node->m_kind != fFragmentNode::kKindRender) continue;
    fFragmentNode* source = node->m_inputs[1].source ? node->m_inputs[1].source : node->m_inputs[0].source;
    if (source) {
      node->m_resolvedWidth = source->m_resolvedWidth;
      node->m_resolvedHeight = source->m_resolvedHeight;
      node->m_resolvedMultisample = std::min(node->m_requestedMultisample, source->m_resolvedMultisample);
    } else {
      node->m_resolvedWidth = node->m_requestedWidth;
      node->m_resolvedHeight = node->m_requestedHeight;
      node->m_resolvedMultisample = node->m_requestedMultisample;
    }
    node->m_resolvedFormat = node->m_requestedFormat;
    if (!node->m_resolvedWidth || !node->m_resolvedHeight || !node->m_resolvedFormat)
      return *why = "a node's target has no width, height or format", false;
  }

  // What each colour chain needs, from the last node back.
  for (uint32_t i = m_ordered.Count(); i-- > 0;) {
    fFragmentNode* node = m_ordered[i];
    if (node->m_kind != fFragmentNode::kKindRender) continue;
    fFragmentCompileScratch& s = *node->m_scratch;
    for (const fFragmentNodeLink& l : node->m_outputs[1]) {
      if (!l.target || l.target->m_kind != fFragmentNode::kKindRender) continue;
      if (l.index >= 2) {
        s.colourReadAsTexture = true;
      } else if (l.index == 1 && l.target->m_scratch) {
        s.continued = true;
        const fFragmentCompileScratch& t = *l.target->m_scratch;
        if (t.colourReadAsTexture || t.chainNeedsTexture)
          s.chainNeedsTexture = true;
        else if (l.target->m_requestedMultisample < node->m_requestedMultisample)
          s.chainNeedsResolve = true;
      }
    }
    if (node->textureWhenChild && node->m_useCount > 0) s.colourReadAsTexture = true;
  }

  // Targets, colour then depth.
  for (fFragmentNode* node : m_ordered) {
    if (node->m_kind != fFragmentNode::kKindRender) continue;
    if (!AllocateColour(node)) return *why = "a colour target could not be made", false;
    fFragmentCompileScratch& s = *node->m_scratch;
    if (fFragmentNode* source = node->m_inputs[0].source) {
      node->m_depthSurface = source->m_depthSurface;
      if (node->m_depthSurface) node->m_depthSurface->AddRef();
    } else if (node->needsDepth) {
      node->m_depthSurface = device ? device->CreateSurface(node->depthFormat, uint8_t(node->m_resolvedMultisample),
                                                            node->m_resolvedWidth, node->m_resolvedHeight, kUsageDepth)
                                    : nullptr;
      if (!node->m_depthSurface) return *why = "a depth surface could not be made", false;
      node->m_depthSurface->ReleaseDeviceObject();
      s.depthMade = true;
    }
  }
  BindFinalOutput();
  EmitCommands();
  return true;
}

bool fFragmentRenderGraph::AllocateColour(fFragmentNode* node) {
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;
  fFragmentCompileScratch& s = *node->m_scratch;
  const uint32_t w = node->m_resolvedWidth, h = node->m_resolvedHeight, format = node->m_resolvedFormat;
  const uint32_t ms = node->m_resolvedMultisample;
  auto resolveTexture = [&]() {
    node->m_resolveTexture = device ? device->CreateTexture(format, w, h, 1, kUsageResolve) : nullptr;
    node->m_hasResolve = 1;
    return node->m_resolveTexture != nullptr;
  };
  auto newSurface = [&](uint8_t samples, uint16_t usage) {
    node->m_colourSurface = device ? device->CreateSurface(format, samples, w, h, usage) : nullptr;
    return node->m_colourSurface != nullptr;
  };

  if (fFragmentNode* source = node->m_inputs[1].source) {
    fFragmentCompileScratch* ss = source->m_scratch;
    if (source->m_resolvedMultisample == ms) {
      // A colour read as a texture while a later node draws on over it is
      // copied out when this node is done, so the reader sees this result.
      if ((ms > 0 || s.continued) && s.colourReadAsTexture) {
        if (!resolveTexture()) return false;
      } else if (ms > 0 && s.chainNeedsResolve) {
        node->m_resolveSurface = device ? device->CreateSurface(format, 0, w, h, kUsageResolve) : nullptr;
        node->m_hasResolve = 1;
        if (!node->m_resolveSurface) return false;
      }
      node->m_colourSurface = source->m_colourSurface;
      node->m_colourTexture = source->m_colourTexture;
      if (node->m_colourSurface) node->m_colourSurface->AddRef();
      if (node->m_colourTexture) node->m_colourTexture->AddRef();
      return true;
    }
    if (s.colourReadAsTexture && source->m_resolveTexture) {
      node->m_colourSurface = source->m_resolveTexture->GetSurface(0, 0);
      return node->m_colourSurface != nullptr;
    }
    if (ss && ss->chainNeedsResolve && source->m_resolveSurface) {
      node->m_colourSurface = source->m_resolveSurface;
      node->m_colourSurface->AddRef();
      return true;
    }
    if (!newSurface(uint8_t(ms), kUsageResolve)) return false;
    s.separateColourSurface = true;
    return true;
  }
  if (!node->ownsTargets) return true;

  if (ms > 0) {
    if (!newSurface(uint8_t(ms), kUsagePooledTarget)) return false;
    node->m_colourSurface->ReleaseDeviceObject();
    s.separateColourSurface = true;
    return !s.colourReadAsTexture || resolveTexture();
  }
  if ((s.chainNeedsTexture || s.continued) && s.colourReadAsTexture && !resolveTexture()) return false;
  if (s.chainNeedsTexture || s.colourReadAsTexture) {
    const uint32_t levels = node->mipGeneration ? MipLevels(w) : 1;
    node->m_colourTexture = device ? device->CreateTexture(format, w, h, levels, kUsageTarget) : nullptr;
    if (!node->m_colourTexture) return false;
    s.rendersIntoOwnTexture = true;
    s.mipTextureMade = node->mipGeneration != 0;
    if (node->zeroFill) {
      if (f3dSurface* top = node->m_colourTexture->GetSurface(0, 0)) {
        f3dLockResult lock = top->Lock(nullptr, 1);
        if (lock.data) {
          const uint32_t rowBytes = lock.pitch < 16 * w ? lock.pitch : 16 * w;
          for (uint32_t y = 0; y < h; ++y) std::memset(static_cast<uint8_t*>(lock.data) + y * lock.pitch, 0, rowBytes);
          top->Unlock();
        }
        top->Release();
      }
    }
    if (node->m_colourTexture->MipCount() > 1)
      for (uint32_t level = 0; level < node->m_colourTexture->MipCount(); ++level)
        if (f3dSurface* surface = node->m_colourTexture->GetSurface(0, level)) node->m_mipSurfaces.PushBack(surface);
    if (!node->mipGeneration) {
      node->m_colourSurface = node->m_colourTexture->GetSurface(0, 0);
      return node->m_colourSurface != nullptr;
    }
    if (!newSurface(0, kUsagePooledTarget)) return false;
    node->m_colourSurface->ReleaseDeviceObject();
    return true;
  }
  if (!newSurface(0, kUsagePooledTarget)) return false;
  node->m_colourSurface->ReleaseDeviceObject();
  s.separateColourSurface = true;
  return true;
}

void fFragmentRenderGraph::BindFinalOutput() {
  if (!m_output || !m_ordered.Count()) return;
  fFragmentNode* last = m_ordered[m_ordered.Count() - 1];
  f3dSurface* drawn = last->m_colourSurface;
  if (!drawn || last->m_resolvedWidth != m_output->Width() || last->m_resolvedHeight != m_output->Height() ||
      last->m_resolvedFormat != m_output->Format() || last->m_resolvedMultisample != m_output->Multisample())
    return;
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;
  drawn->AddRef();  // held while the nodes let go of it
  for (fFragmentNode* node : m_ordered) {
    if (node->m_colourSurface == drawn) {
      m_output->AddRef();
      node->m_colourSurface->Release();
      node->m_colourSurface = m_output;
      Drop(node->m_colourTexture);
      for (f3dSurface*& level : node->m_mipSurfaces) Drop(level);
      node->m_mipSurfaces.SetCount(0);
      fFragmentCompileScratch& s = *node->m_scratch;
      s.separateColourSurface = s.rendersIntoOwnTexture = false;
      if (s.colourReadAsTexture && !node->m_resolveTexture && device) {
        node->m_resolveTexture = device->CreateTexture(node->m_resolvedFormat, node->m_resolvedWidth,
                                                       node->m_resolvedHeight, 1, kUsageResolve);
        node->m_hasResolve = node->m_resolveTexture != nullptr;
      }
    }
    if (node->m_resolveSurface == drawn) {
      m_output->AddRef();
      node->m_resolveSurface->Release();
      node->m_resolveSurface = m_output;
    }
  }
  drawn->Release();
}

void fFragmentRenderGraph::EmitCommands() {
  f3dSurface* boundColour = nullptr;
  f3dSurface* boundDepth = nullptr;
  bool firstColour = true, firstDepth = true;
  for (fFragmentNode* node : m_ordered) {
    if (node->m_kind != fFragmentNode::kKindRender) continue;
    const fFragmentCompileScratch& s = *node->m_scratch;
    Push(kCmdRunNode, node);
    Push(kCmdNodeStarted, node);
    if (s.depthMade) {
      Push(kCmdBindDepth, node);
      Push(kCmdMakeDepth, node);
      boundDepth = node->m_depthSurface;
    } else if (node->m_depthSurface != boundDepth) {
      Push(node->m_depthSurface ? kCmdBindDepth : kCmdUnbindDepth, node);
      boundDepth = node->m_depthSurface;
    } else if (firstDepth) {
      Push(kCmdUnbindDepth, node);
      boundDepth = nullptr;
    }
    firstDepth = false;
    if (s.separateColourSurface || s.rendersIntoOwnTexture) {
      Push(kCmdBindColour, node);
      Push(kCmdMakeColour, node);
      boundColour = node->m_colourSurface;
    } else if (node->m_colourSurface != boundColour) {
      Push(node->m_colourSurface ? kCmdBindColour : kCmdUnbindColour, node);
      boundColour = node->m_colourSurface;
    } else if (firstColour) {
      Push(kCmdUnbindColour, node);
      boundColour = nullptr;
    }
    firstColour = false;
    Push(node->m_viewportSet ? kCmdViewport : kCmdTargetViewport, node);
    Push(kCmdEndBlock, node);
    if (node->m_hasResolve) Push(kCmdResolve, node);
    if (node->mipGeneration) Push(kCmdGenerateMips, node);
    Push(kCmdEndBlock, node);
  }
}

// ---- execution ----

void fFragmentRenderGraph::Run() {
  m_runPosition = 0;
  m_colourTarget = m_depthTarget = nullptr;
  while (m_runPosition < m_commands.Count()) {
    if (m_commands[m_runPosition].code == kCmdEndBlock) {
      ++m_runPosition;
      break;
    }
    ExecuteCommand();
  }
}

void fFragmentRenderGraph::FinishBlock() {
  while (m_runPosition < m_commands.Count()) {
    const uint32_t code = m_commands[m_runPosition].code;
    ExecuteCommand();
    if (code == kCmdEndBlock) break;
  }
}

void fFragmentRenderGraph::ExecuteCommand() {
  if (m_runPosition >= m_commands.Count()) return;
  const fFragmentRenderCommand command = m_commands[m_runPosition++];
  fFragmentNode* node = command.node;
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;
  switch (command.code) {
    case kCmdMakeColour:
      if (node->m_colourSurface) node->m_colourSurface->CreateDeviceObject();
      break;
    case kCmdMakeDepth:
      if (node->m_depthSurface) node->m_depthSurface->CreateDeviceObject();
      break;
    case kCmdBindColour:
      if (device) device->SetRenderTarget(0, node->m_colourSurface);
      m_colourTarget = node->m_colourSurface;
      break;
    case kCmdUnbindColour:
      if (device) device->SetRenderTarget(0, nullptr);
      m_colourTarget = nullptr;
      break;
    case kCmdBindDepth:
      if (device) device->SetDepthStencilSurface(node->m_depthSurface);
      m_depthTarget = node->m_depthSurface;
      break;
    case kCmdUnbindDepth:
      if (device) device->SetDepthStencilSurface(nullptr);
      m_depthTarget = nullptr;
      break;
    case kCmdViewport: {
      const f3dViewport v = {node->m_viewport[0], node->m_viewport[1], node->m_viewport[2], node->m_viewport[3], 0.0f,
                             1.0f};
      if (device) device->SetViewport(&v);
      for (int i = 0; i < 4; ++i) m_viewport[i] = int32_t(node->m_viewport[i]);
      m_viewportDepth[0] = 0.0f;
      m_viewportDepth[1] = 1.0f;
      break;
    }
    case kCmdTargetViewport: {
      // Binding render target 0 already reset the device's viewport.
      f3dSurface* target = m_colourTarget ? m_colourTarget : m_depthTarget;
      m_viewport[0] = m_viewport[1] = 0;
      m_viewport[2] = target ? int32_t(target->Width()) : 0;
      m_viewport[3] = target ? int32_t(target->Height()) : 0;
      m_viewportDepth[0] = 0.0f;
      m_viewportDepth[1] = 1.0f;
      break;
    }
    case kCmdRunNode:
      for (fFragmentNodeObserver* o : node->m_observers) o->BeforeRender(node);
      node->Execute();
      for (fFragmentNodeObserver* o : node->m_observers) o->AfterRender(node);
      FinishBlock();
      break;
    case kCmdResolve:
      if (!device) break;
      if (node->m_resolveTexture)
        device->CopyRenderTargetToTexture(0, nullptr, node->m_resolveTexture, nullptr, 0, 0);
      else if (node->m_resolveSurface)
        device->CopyRenderTarget(0, nullptr, node->m_resolveSurface, nullptr);
      break;
    case kCmdGenerateMips:
      GenerateMips(node);
      break;
    default:  // 0 and 19 do nothing
      break;
  }
}

f3dSurface* fFragmentRenderGraph::RunBlock(fFragmentNode* node, f3dSurface** depthOut) {
  FinishBlock();
  node->BeforeClear();
  uint32_t flags = node->clearFlags;
  if (!m_colourTarget) flags &= ~kClearColour;
  if (!m_depthTarget) flags &= ~(kClearDepth | kClearStencil);
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;
  if (flags && device) {
    if (node->clearFloat)
      device->ClearF(flags, node->clearColour, node->clearDepth, node->clearStencil);
    else
      device->Clear(flags, node->clearPacked, node->clearDepth, node->clearStencil);
  }
  if (depthOut) *depthOut = m_depthTarget;
  return m_colourTarget;
}

f3dTexture* fFragmentRenderGraph::GetInputTexture(fFragmentNode* node, uint32_t index) const {
  if (!node || index >= node->m_inputs.Count()) return nullptr;
  const fFragmentNodeInput& in = node->m_inputs[index];
  if (!in.source) return nullptr;
  if (in.row == 0) return in.source->GetDepthTexture();
  return in.source->m_resolveTexture ? in.source->m_resolveTexture : in.source->m_colourTexture;
}

void fFragmentRenderGraph::GenerateMips(fFragmentNode* node) {
  f3dDevice* device = m_owner ? m_owner->Device() : nullptr;
  f3dTexture* texture = node->m_colourTexture;
  if (!device || !texture || !m_pipeline) return;
  f3dxContext* context = m_pipeline->Context();
  EffectSetParameterObject(m_pipeline, m_parameters[kPipelineSrcBlendTexture], texture);
  const RECT whole = {0, 0, LONG(texture->Width()), LONG(texture->Height())};
  device->CopyRenderTargetToTexture(0, &whole, texture, nullptr, 0, 0);
  const int32_t technique = EffectFindTechnique(m_pipeline, node->mipBleed ? "GenerateMipBleed" : "GenerateMip");
  fFragmentUtils* utils = m_owner->Utils();
  for (uint32_t level = 1; level < texture->MipCount() && technique >= 0 && utils; ++level) {
    const uint32_t lw = std::max(1u, texture->Width() >> level), lh = std::max(1u, texture->Height() >> level);
    const f3dViewport viewport = {0, 0, lw, lh, 0.0f, 1.0f};
    device->SetViewport(&viewport);
    const float sizes[4] = {float(lw), float(lh), 0.0f, 0.0f};
    EffectSetParameterValue(m_pipeline, m_parameters[kPipelineScreenSizes], sizes);
    float mipLevel[4] = {};
    const int32_t source = int32_t(level - 1);
    std::memcpy(mipLevel, &source, 4);
    EffectSetParameterValue(m_pipeline, m_parameters[kPipelineSrcMipLevel], mipLevel);
    context->SetCurrent(m_pipeline, uint32_t(technique));
    if (!EffectApplyPass(m_pipeline, 0)) break;
    // The level's shader moves the texture coordinates itself, so the
    // triangle has no half-pixel shift.
    if (!utils->DrawFullScreenUnsized()) break;
    const RECT rect = {0, 0, LONG(lw), LONG(lh)};
    device->CopyRenderTargetToTexture(0, &rect, texture, nullptr, 0, level);
  }
  // The effect lets go of the texture, which a recompile may release.
  EffectSetParameterObject(m_pipeline, m_parameters[kPipelineSrcBlendTexture], nullptr);
  // Back to the whole target.
  if (f3dSurface* target = device->RenderTarget(0)) {
    const f3dViewport viewport = {0, 0, target->Width(), target->Height(), 0.0f, 1.0f};
    device->SetViewport(&viewport);
  }
}
