// The render graph's frame steps as the layer calls them (see the header).
#include "core/fFragment/fFragmentRenderGraph.h"

fFragmentRenderGraph::fFragmentRenderGraph(fFragmentRenderLayer* owner) : m_owner(owner) {}

fFragmentRenderGraph::~fFragmentRenderGraph() = default;

void fFragmentRenderGraph::Prepare() { m_frameOpen = 0; }

void fFragmentRenderGraph::Run() {}
