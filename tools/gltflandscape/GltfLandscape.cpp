// glTF scene nodes to a landscape. The conventions, all in a node's "extras":
//   a node with a mesh is a group of pieces, one per primitive (triangles or
//   a triangle strip, POSITION required, NORMAL and TEXCOORD_0 kept), drawn
//   with the primitive's material by its name; node transforms are baked in;
//   "lod": D on it is the farthest camera distance of its first level
//   (none: no limit); a child node with a mesh and "lod": D is its next
//   level (same primitive count, distances rising), not a piece;
//   "region": "NAME" with "min" and "max" [x, y, z] is a portal region, the
//   box in the scene's coordinates (its child nodes may be its pieces);
//   "group": "NAME" on a node with a mesh makes the mesh a group's hull;
//   "portal": ["A", "B"] makes it (named by "group" or the node's name) the
//   opening between regions A and B, whose boxes it must touch.
// glTF's axes are right-handed and the kit's left-handed (a camera looks
// along +z): z is negated on the way in and windings reversed with it, so
// that the scene is not mirrored and front faces stay in front.
#include "tools/gltflandscape/GltfLandscape.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "core/device/f3dFormat.h"

namespace gltflandscape {
namespace {

using landscapewriter::Landscape;

// Column-major 4x4, as glTF keeps it.
struct Mat {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
Mat Mul(const Mat& a, const Mat& b) {
  Mat r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a.m[k * 4 + row] * b.m[c * 4 + k];
      r.m[c * 4 + row] = s;
    }
  return r;
}
Mat Local(const tinygltf::Node& n) {
  Mat r;
  if (n.matrix.size() == 16) {
    std::copy(n.matrix.begin(), n.matrix.end(), r.m);
    return r;
  }
  double t[3] = {0, 0, 0}, q[4] = {0, 0, 0, 1}, s[3] = {1, 1, 1};
  if (n.translation.size() == 3) std::copy(n.translation.begin(), n.translation.end(), t);
  if (n.rotation.size() == 4) std::copy(n.rotation.begin(), n.rotation.end(), q);
  if (n.scale.size() == 3) std::copy(n.scale.begin(), n.scale.end(), s);
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double rot[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),
                         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y)};
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) r.m[c * 4 + row] = rot[c * 3 + row] * s[c];
  for (int k = 0; k < 3; ++k) r.m[12 + k] = t[k];
  return r;
}
void Point(const Mat& a, const float in[3], float out[3]) {
  for (int row = 0; row < 3; ++row)
    out[row] = float(a.m[row] * in[0] + a.m[4 + row] * in[1] + a.m[8 + row] * in[2] + a.m[12 + row]);
}
// Normals go through the cofactors of the upper 3x3 (the inverse transpose
// up to scale), then are made unit length again.
void Normal(const Mat& a, const float in[3], float out[3]) {
  auto e = [&](int row, int c) { return a.m[c * 4 + row]; };
  double cof[3][3];
  for (int row = 0; row < 3; ++row)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (row + 1) % 3, r2 = (row + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[row][c] = e(r1, c1) * e(r2, c2) - e(r1, c2) * e(r2, c1);
    }
  double v[3], len = 0;
  for (int row = 0; row < 3; ++row) {
    v[row] = cof[row][0] * in[0] + cof[row][1] * in[1] + cof[row][2] * in[2];
    len += v[row] * v[row];
  }
  len = len > 0 ? std::sqrt(len) : 1;
  for (int row = 0; row < 3; ++row) out[row] = float(v[row] / len);
}

// The reading state: the model, the file for reports and the first failure.
struct Reader {
  const tinygltf::Model& model;
  std::string path;
  std::string why;
  bool Fail(const std::string& reason) {
    if (why.empty()) why = reason;
    return false;
  }

  // An accessor's elements as floats (width `want` of VEC2/VEC3) or whole
  // numbers (SCALAR indices); checked against its buffer.
  bool Floats(int index, int type, std::vector<float>& out, const std::string& what) {
    if (index < 0 || size_t(index) >= model.accessors.size()) return Fail(what + " names no accessor");
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    if (a.type != type || a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
      return Fail(what + " must be " + (type == TINYGLTF_TYPE_VEC2 ? "VEC2" : "VEC3") + " floats");
    const uint8_t* data = nullptr;
    size_t stride = 0;
    const size_t width = type == TINYGLTF_TYPE_VEC2 ? 2 : 3;
    if (!Span(a, 4 * width, data, stride, what)) return false;
    out.resize(a.count * width);
    for (size_t i = 0; i < a.count; ++i) std::memcpy(&out[i * width], data + i * stride, 4 * width);
    for (float v : out)
      if (!std::isfinite(v)) return Fail(what + " holds a value that is not finite");
    return true;
  }
  bool Indices(int index, std::vector<uint32_t>& out, const std::string& what) {
    if (index < 0 || size_t(index) >= model.accessors.size()) return Fail(what + " names no accessor");
    const tinygltf::Accessor& a = model.accessors[size_t(index)];
    const int c = a.componentType;
    const size_t size = c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE    ? 1
                        : c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ? 2
                        : c == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT   ? 4
                                                                      : 0;
    if (a.type != TINYGLTF_TYPE_SCALAR || !size) return Fail(what + " must be unsigned SCALAR indices");
    const uint8_t* data = nullptr;
    size_t stride = 0;
    if (!Span(a, size, data, stride, what)) return false;
    out.resize(a.count);
    for (size_t i = 0; i < a.count; ++i) {
      uint32_t v = 0;
      std::memcpy(&v, data + i * stride, size);  // little-endian
      out[i] = v;
    }
    return true;
  }
  bool Span(const tinygltf::Accessor& a, size_t element, const uint8_t*& data, size_t& stride,
            const std::string& what) {
    if (a.sparse.isSparse) return Fail(what + " is sparse, which is not read");
    if (a.bufferView < 0 || size_t(a.bufferView) >= model.bufferViews.size())
      return Fail(what + " has no buffer view");
    const tinygltf::BufferView& v = model.bufferViews[size_t(a.bufferView)];
    if (v.buffer < 0 || size_t(v.buffer) >= model.buffers.size()) return Fail(what + " has no buffer");
    const std::vector<unsigned char>& b = model.buffers[size_t(v.buffer)].data;
    stride = v.byteStride ? v.byteStride : element;
    // Each bound checked against what is left, so that no sum can wrap.
    if (stride < element || v.byteOffset > b.size() || v.byteLength > b.size() - v.byteOffset ||
        a.byteOffset > v.byteLength)
      return Fail(what + " reaches past its buffer");
    const size_t room = v.byteLength - a.byteOffset;
    if (a.count && (element > room || a.count - 1 > (room - element) / stride))
      return Fail(what + " reaches past its buffer");
    data = b.data() + v.byteOffset + a.byteOffset;
    return true;
  }
};

std::string Text(const tinygltf::Value& extras, const char* key) {
  return extras.Has(key) && extras.Get(key).IsString() ? extras.Get(key).Get<std::string>() : std::string();
}

// A primitive read and placed: vertices (position, then normal and
// texcoord when present) and its triangles as one strip.
struct Geometry {
  bool normals = false, texcoords = false;
  std::vector<float> positions, normalData, uv;
  std::vector<uint32_t> strip;
  int material = -1;
};

// Triangles to one strip: degenerate joins, each triangle started at an
// even position so its winding stays.
std::vector<uint32_t> StripOf(const std::vector<uint32_t>& triangles) {
  std::vector<uint32_t> s;
  for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
    if (!s.empty()) {
      s.push_back(s.back());
      s.push_back(triangles[t]);
      if (s.size() % 2) s.push_back(triangles[t]);
    }
    s.insert(s.end(), triangles.begin() + long(t), triangles.begin() + long(t) + 3);
  }
  return s;
}

bool ReadPrimitive(Reader& r, const tinygltf::Primitive& p, const Mat& world, const std::string& what, Geometry& g) {
  auto position = p.attributes.find("POSITION");
  if (position == p.attributes.end()) return r.Fail(what + " has no POSITION");
  if (!r.Floats(position->second, TINYGLTF_TYPE_VEC3, g.positions, what + " POSITION")) return false;
  const size_t count = g.positions.size() / 3;
  if (count == 0) return r.Fail(what + " has no vertices");
  if (count > 65536) return r.Fail(what + " has more than 65536 vertices");
  auto normal = p.attributes.find("NORMAL");
  if (normal != p.attributes.end()) {
    if (!r.Floats(normal->second, TINYGLTF_TYPE_VEC3, g.normalData, what + " NORMAL")) return false;
    if (g.normalData.size() != g.positions.size()) return r.Fail(what + " NORMAL count differs from POSITION");
    g.normals = true;
  }
  auto uv = p.attributes.find("TEXCOORD_0");
  if (uv != p.attributes.end()) {
    if (!r.Floats(uv->second, TINYGLTF_TYPE_VEC2, g.uv, what + " TEXCOORD_0")) return false;
    if (g.uv.size() / 2 != count) return r.Fail(what + " TEXCOORD_0 count differs from POSITION");
    g.texcoords = true;
  }
  std::vector<uint32_t> indices;
  if (p.indices >= 0) {
    if (!r.Indices(p.indices, indices, what + " indices")) return false;
  } else {
    for (uint32_t i = 0; i < count; ++i) indices.push_back(i);
  }
  for (uint32_t i : indices)
    if (i >= count) return r.Fail(what + " has an index past its vertices");
  const int mode = p.mode < 0 ? TINYGLTF_MODE_TRIANGLES : p.mode;
  if (mode == TINYGLTF_MODE_TRIANGLES) {
    if (indices.size() % 3) return r.Fail(what + " has a triangle list that is not whole triangles");
    for (size_t t = 0; t + 2 < indices.size(); t += 3) std::swap(indices[t + 1], indices[t + 2]);
    g.strip = StripOf(indices);
  } else if (mode == TINYGLTF_MODE_TRIANGLE_STRIP) {
    // One more index at the front turns every triangle's parity.
    if (!indices.empty()) indices.insert(indices.begin(), indices[0]);
    g.strip = indices;
  } else {
    return r.Fail(what + " must be triangles or a triangle strip");
  }
  if (g.strip.size() < 3) return r.Fail(what + " has no triangle");
  if (g.strip.size() > 65535) return r.Fail(what + " has more than 65535 strip indices");
  for (size_t i = 0; i < count; ++i) {
    float out[3];
    Point(world, &g.positions[3 * i], out);
    out[2] = -out[2];
    std::copy(out, out + 3, &g.positions[3 * i]);
    if (g.normals) {
      Normal(world, &g.normalData[3 * i], out);
      out[2] = -out[2];
      std::copy(out, out + 3, &g.normalData[3 * i]);
    }
  }
  g.material = p.material;
  return true;
}

struct PieceSource {
  std::vector<Geometry> levels;
  std::vector<float> distances;
};
struct Box {
  float lo[3], hi[3];
};
struct GroupSource {
  std::string name, node;
  Geometry hull;
  std::vector<std::string> portal;  // empty: not a portal
};

struct Walk {
  Reader& r;
  std::vector<PieceSource> pieces;
  std::vector<std::pair<std::string, Box>> regions;
  std::vector<GroupSource> groups;
  std::set<int> visited;

  static std::string NodeName(const tinygltf::Node& n, int index) {
    return n.name.empty() ? "node " + std::to_string(index) : "node \"" + n.name + "\"";
  }
  bool Distance(const tinygltf::Value& extras, const std::string& what, float& out) {
    if (!extras.Has("lod")) return false;
    const tinygltf::Value& v = extras.Get("lod");
    if (!v.IsNumber() || !(v.GetNumberAsDouble() > 0) || !std::isfinite(v.GetNumberAsDouble()))
      return r.Fail(what + ": \"lod\" must be a distance above 0"), true;
    out = float(v.GetNumberAsDouble());
    return true;
  }
  bool Mesh(const tinygltf::Node& n, const Mat& world, const std::string& what, std::vector<Geometry>& out) {
    if (size_t(n.mesh) >= r.model.meshes.size()) return r.Fail(what + " names no mesh");
    const tinygltf::Mesh& mesh = r.model.meshes[size_t(n.mesh)];
    const std::string meshName = mesh.name.empty() ? "mesh " + std::to_string(n.mesh) : "mesh \"" + mesh.name + "\"";
    if (mesh.primitives.empty()) return r.Fail(meshName + " has no primitive");
    for (size_t k = 0; k < mesh.primitives.size(); ++k) {
      out.emplace_back();
      if (!ReadPrimitive(r, mesh.primitives[k], world, meshName + " primitive " + std::to_string(k), out.back()))
        return false;
    }
    return true;
  }
  bool Node(int index, const Mat& parent) {
    if (index < 0 || size_t(index) >= r.model.nodes.size()) return r.Fail("a scene names no node " + std::to_string(index));
    if (!visited.insert(index).second) return r.Fail(NodeName(r.model.nodes[size_t(index)], index) + " is reached twice");
    const tinygltf::Node& n = r.model.nodes[size_t(index)];
    const std::string what = NodeName(n, index);
    const Mat world = Mul(parent, Local(n));
    const tinygltf::Value& x = n.extras;
    const std::string region = Text(x, "region");
    if (x.Has("region") && region.empty()) return r.Fail(what + ": \"region\" must be a name");
    if (!region.empty()) {
      Box b;
      for (const char* key : {"min", "max"}) {
        if (!x.Has(key) || !x.Get(key).IsArray() || x.Get(key).ArrayLen() != 3)
          return r.Fail(what + ": region \"" + region + "\" needs \"min\" and \"max\" as [x, y, z]");
        for (int k = 0; k < 3; ++k) {
          const tinygltf::Value& v = x.Get(key).Get(k);
          if (!v.IsNumber()) return r.Fail(what + ": \"" + key + "\" must hold numbers");
          (key[1] == 'i' ? b.lo : b.hi)[k] = float(v.GetNumberAsDouble());
        }
      }
      for (int k = 0; k < 3; ++k)
        if (!(b.lo[k] < b.hi[k])) return r.Fail(what + ": region \"" + region + "\" has \"min\" not below \"max\"");
      std::swap(b.lo[2], b.hi[2]);
      b.lo[2] = -b.lo[2], b.hi[2] = -b.hi[2];
      for (const auto& [name, box] : regions)
        if (name == region) return r.Fail(what + ": a second region \"" + region + "\"");
      regions.emplace_back(region, b);
    }
    const bool isGroup = x.Has("group") || x.Has("portal");
    if (isGroup) {
      GroupSource g;
      g.node = what;
      g.name = x.Has("group") ? Text(x, "group") : n.name;
      if (g.name.empty()) return r.Fail(what + ": a group needs a name (\"group\" or the node's name)");
      for (const GroupSource& other : groups)
        if (other.name == g.name) return r.Fail(what + ": a second group \"" + g.name + "\"");
      if (x.Has("portal")) {
        const tinygltf::Value& p = x.Get("portal");
        if (!p.IsArray() || p.ArrayLen() != 2 || !p.Get(0).IsString() || !p.Get(1).IsString())
          return r.Fail(what + ": \"portal\" must name two regions");
        g.portal = {p.Get(0).Get<std::string>(), p.Get(1).Get<std::string>()};
      }
      if (n.mesh < 0) return r.Fail(what + ": group \"" + g.name + "\" has no mesh for its hull");
      std::vector<Geometry> hull;
      if (!Mesh(n, world, what, hull)) return false;
      if (hull.size() != 1) return r.Fail(what + ": a group's hull is one primitive");
      g.hull = std::move(hull[0]);
      groups.push_back(std::move(g));
    } else if (n.mesh >= 0) {
      PieceSource first;
      std::vector<Geometry> level0;
      if (!Mesh(n, world, what, level0)) return false;
      float limit = 1e30f;
      if (Distance(x, what, limit) && !r.why.empty()) return false;
      const size_t base = pieces.size();
      for (Geometry& g : level0) {
        pieces.emplace_back();
        pieces.back().levels.push_back(std::move(g));
        pieces.back().distances.push_back(limit);
      }
      // Levels of detail: children with a mesh and a distance.
      for (int c : n.children) {
        if (c < 0 || size_t(c) >= r.model.nodes.size()) return r.Fail(what + " names no child node " + std::to_string(c));
        const tinygltf::Node& child = r.model.nodes[size_t(c)];
        float d = 0;
        if (child.mesh < 0 || !child.extras.Has("lod")) continue;
        const std::string childWhat = NodeName(child, c);
        if (!Distance(child.extras, childWhat, d) || !r.why.empty()) return false;
        if (!(d > pieces[base].distances.back()))
          return r.Fail(childWhat + ": a level's \"lod\" distance must be above the level before");
        if (!visited.insert(c).second) return r.Fail(childWhat + " is reached twice");
        std::vector<Geometry> level;
        if (!Mesh(child, Mul(world, Local(child)), childWhat, level)) return false;
        if (level.size() != level0.size())
          return r.Fail(childWhat + ": a level has as many primitives as the piece's first");
        for (size_t k = 0; k < level.size(); ++k) {
          pieces[base + k].levels.push_back(std::move(level[k]));
          pieces[base + k].distances.push_back(d);
        }
      }
    } else if (x.Has("lod")) {
      return r.Fail(what + ": \"lod\" on a node without a mesh");
    }
    for (int c : n.children) {
      if (visited.count(c)) continue;  // a level of detail, read above
      if (!Node(c, world)) return false;
    }
    return true;
  }
};

bool Touches(const Geometry& g, const Box& b) {
  float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
  for (size_t i = 0; i + 2 < g.positions.size(); i += 3)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], g.positions[i + k]), hi[k] = std::max(hi[k], g.positions[i + k]);
  for (int k = 0; k < 3; ++k)
    if (hi[k] < b.lo[k] || lo[k] > b.hi[k]) return false;
  return true;
}

// The box as the planes of one leaf: outward normal and distance, a point
// inside when normal . point - distance <= 0 on every face.
std::vector<float> BoxPlanes(const Box& b) {
  std::vector<float> planes;
  for (int k = 0; k < 3; ++k) {
    float n[3] = {0, 0, 0};
    n[k] = 1;
    planes.insert(planes.end(), {n[0], n[1], n[2], b.hi[k]});
    n[k] = -1;
    planes.insert(planes.end(), {n[0], n[1], n[2], -b.lo[k]});
  }
  return planes;
}

// Textures are no part of a landscape: images are listed, never decoded.
bool SkipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

}  // namespace

bool ReadLandscape(const std::string& path, Landscape& out, std::string* error, std::vector<std::string>* inputs) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  std::error_code ignored;
  if (!std::filesystem::is_regular_file(path, ignored)) return fail("cannot be opened");
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(SkipImage, nullptr);
  std::string err, warn;
  if (!loader.LoadASCIIFromFile(&model, &err, &warn, path)) {
    // The loader's own words, first line only.
    const std::string first = err.substr(0, err.find('\n'));
    return fail("not a glTF 2.0 text that can be read" + (first.empty() ? std::string() : " (" + first + ")"));
  }
  if (inputs)
    for (const tinygltf::Buffer& b : model.buffers)
      if (!b.uri.empty() && b.uri.rfind("data:", 0) != 0)
        inputs->push_back((std::filesystem::path(path).parent_path() / b.uri).string());
  Reader r{model, path, {}};
  Walk walk{r, {}, {}, {}, {}};
  std::vector<int> roots;
  if (!model.scenes.empty()) {
    const size_t scene = model.defaultScene >= 0 ? size_t(model.defaultScene) : 0;
    if (scene >= model.scenes.size()) return fail("the default scene does not exist");
    roots = model.scenes[scene].nodes;
  } else {
    std::set<int> children;
    for (const tinygltf::Node& n : model.nodes) children.insert(n.children.begin(), n.children.end());
    for (int i = 0; i < int(model.nodes.size()); ++i)
      if (!children.count(i)) roots.push_back(i);
  }
  for (int root : roots)
    if (!walk.Node(root, Mat{})) return fail(r.why);
  if (walk.pieces.empty()) return fail("no node holds a mesh for a piece");
  if (walk.pieces.size() > 0xFFFF) return fail("more than 65535 pieces");
  for (const GroupSource& g : walk.groups)
    for (const std::string& name : g.portal) {
      auto found = std::find_if(walk.regions.begin(), walk.regions.end(), [&](const auto& e) { return e.first == name; });
      if (found == walk.regions.end()) return fail(g.node + ": portal \"" + g.name + "\" names no region \"" + name + "\"");
      if (!Touches(g.hull, found->second))
        return fail(g.node + ": portal \"" + g.name + "\" does not touch region \"" + name + "\"");
    }

  Landscape l;
  l.name = out.name;
  for (const auto& [name, box] : walk.regions) l.regions.push_back({name, true, {BoxPlanes(box)}});
  // Hulls share index and vertex buffer 0 (positions only).
  for (const GroupSource& g : walk.groups) {
    const size_t base = l.vertices0.size() / 3;
    if (base + g.hull.positions.size() / 3 > 65536 || l.indices0.size() + g.hull.strip.size() > 0x7FFF ||
        (l.vertices0.size() + g.hull.positions.size()) * 4 > 0xFFFF)
      return fail(g.node + ": the group hulls together are too large");
    landscapewriter::Group group{g.name, true, uint16_t(l.indices0.size()), uint16_t(g.hull.strip.size() - 2)};
    for (uint32_t i : g.hull.strip) l.indices0.push_back(uint16_t(base + i));
    l.vertices0.insert(l.vertices0.end(), g.hull.positions.begin(), g.hull.positions.end());
    l.groups.push_back(group);
  }
  // One vertex layout per set of attributes.
  std::map<std::pair<bool, bool>, uint16_t> layouts;
  auto layout = [&](const Geometry& g) {
    auto key = std::make_pair(g.normals, g.texcoords);
    auto found = layouts.find(key);
    if (found != layouts.end()) return found->second;
    std::vector<landscapewriter::Element> elements = {{"position", uint16_t(kF3dFormatR32G32B32f_In32), 0}};
    if (g.normals) elements.push_back({"normal", uint16_t(kF3dFormatR32G32B32f_In32), 0});
    if (g.texcoords) elements.push_back({"texcoord", uint16_t(kF3dFormatR32G32f_In32), 0});
    l.declarations.push_back(elements);
    return layouts[key] = uint16_t(l.declarations.size() - 1);
  };
  for (const PieceSource& p : walk.pieces) {
    landscapewriter::Piece piece;
    for (int k = 0; k < 3; ++k) piece.boxMin[k] = 1e30f, piece.boxMax[k] = -1e30f;
    for (const Geometry& g : p.levels)
      for (size_t i = 0; i + 2 < g.positions.size(); i += 3)
        for (int k = 0; k < 3; ++k) {
          piece.boxMin[k] = std::min(piece.boxMin[k], g.positions[i + k]);
          piece.boxMax[k] = std::max(piece.boxMax[k], g.positions[i + k]);
        }
    const float centre[3] = {(piece.boxMin[0] + piece.boxMax[0]) / 2, (piece.boxMin[1] + piece.boxMax[1]) / 2,
                             (piece.boxMin[2] + piece.boxMax[2]) / 2};
    for (size_t v = 0; v < p.levels.size(); ++v) {
      const Geometry& g = p.levels[v];
      if (l.geometry.size() >= 0xFFFF) return fail("more than 65535 geometry items");
      const uint16_t id = uint16_t(l.geometry.size());
      piece.levels.push_back({id, p.distances[v]});
      landscapewriter::GeometryBlock block;
      block.itemIds = {id};
      block.itemDeclarations = {layout(g)};
      landscapewriter::TreeNode root{};
      std::copy(piece.boxMin, piece.boxMin + 3, root.boxMin);
      std::copy(piece.boxMax, piece.boxMax + 3, root.boxMax);
      root.first = 0;
      root.endCrossing = root.endInside = uint16_t(g.strip.size());
      block.trees = {{root}};
      for (uint32_t i : g.strip) block.indices.push_back(uint16_t(i));
      // Vertices are kept about the centre of the piece's box.
      for (size_t i = 0; i < g.positions.size() / 3; ++i) {
        for (int k = 0; k < 3; ++k) block.vertices.push_back(g.positions[3 * i + k] - centre[k]);
        if (g.normals) block.vertices.insert(block.vertices.end(), &g.normalData[3 * i], &g.normalData[3 * i] + 3);
        if (g.texcoords) block.vertices.insert(block.vertices.end(), &g.uv[2 * i], &g.uv[2 * i] + 2);
      }
      l.geometry.push_back(std::move(block));
    }
    l.pieces.push_back(piece);
    // The piece binds the material of its first level by name.
    const int m = p.levels[0].material;
    if (m >= 0 && size_t(m) >= model.materials.size()) return fail("a primitive names no material " + std::to_string(m));
    if (m >= 0 && model.materials[size_t(m)].name.empty())
      return fail("material " + std::to_string(m) + " has no name to bind it by");
    l.materials.push_back(m >= 0 ? model.materials[size_t(m)].name : std::string());
  }
  l.geometryTableCount = uint16_t(l.geometry.size());
  out = std::move(l);
  return true;
}

}  // namespace gltflandscape
