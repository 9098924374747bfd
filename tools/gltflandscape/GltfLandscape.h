// A landscape from a glTF 2.0 source: every mesh primitive of a scene node a
// piece, node "extras" naming regions, groups, portals and levels of detail
// (see GltfLandscape.cpp for the conventions). The result goes to the
// landscape writer as it is.
#pragma once
#include <string>
#include <vector>

#include "tools/landscapewriter/LandscapeWriter.h"

namespace gltflandscape {

// Reads the .gltf file at `path` (its buffers beside it) into `out` (the
// name is left as it is); false with "path: reason". `inputs` (when given)
// gets the buffer files read beside it.
bool ReadLandscape(const std::string& path, landscapewriter::Landscape& out, std::string* error,
                   std::vector<std::string>* inputs = nullptr);

}  // namespace gltflandscape
