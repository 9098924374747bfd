// The glTF importer (see the header). Every accessor is checked against its
// buffer before it is read, so a damaged source is refused with a reason
// instead of read past its end.
#include "tools/gltfimport/GltfImport.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace gltfimport {
namespace {

using modelsetwriter::Bytes;

struct Source {
  std::string path;
  tinygltf::Model model;
  std::string why;  // the reason of the first failure
  bool Fail(const std::string& reason) {
    if (why.empty()) why = reason;
    return false;
  }
};

// The largest source or buffer file read.
constexpr uintmax_t kLargestFile = uintmax_t(1) << 30;

// Reads regular files only, and none past kLargestFile: a folder or a device
// named as a source or a buffer is refused instead of read without end.
bool ReadWhole(std::vector<unsigned char>* out, std::string* err, const std::string& path, void*) {
  std::error_code e;
  const uintmax_t size = std::filesystem::is_regular_file(path, e) ? std::filesystem::file_size(path, e) : 0;
  if (e || !std::filesystem::is_regular_file(path, e)) {
    if (err) *err += path + ": cannot be opened\n";
    return false;
  }
  if (size > kLargestFile) {
    if (err) *err += path + ": larger than 1 GiB\n";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  out->resize(size_t(size));
  if (!in || !in.read(reinterpret_cast<char*>(out->data()), std::streamsize(size)) || size_t(in.gcount()) != size) {
    if (err) *err += path + ": cannot be read\n";
    return false;
  }
  return true;
}

bool Load(const std::string& path, Source& s, std::string* error, std::vector<std::string>* read) {
  s.path = path;
  std::string folder = path.substr(0, path.find_last_of('/') + 1);
  std::error_code e;
  if (!std::filesystem::is_regular_file(path, e)) {
    if (error) *error = path + ": cannot be opened";
    return false;
  }
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks({&tinygltf::FileExists, &tinygltf::ExpandFilePath, &ReadWhole, &tinygltf::WriteWholeFile, nullptr});
  std::string err, warn;
  if (!loader.LoadASCIIFromFile(&s.model, &err, &warn, path)) {
    while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
    if (error) *error = path + ": " + (err.empty() ? "not a glTF file that can be read" : err);
    return false;
  }
  for (const tinygltf::Buffer& b : s.model.buffers)
    if (read && !b.uri.empty() && b.uri.rfind("data:", 0) != 0) read->push_back(folder + b.uri);
  return true;
}

bool Report(const Source& s, std::string* error) {
  if (error) *error = s.path + ": " + s.why;
  return false;
}

// Accessor `index` as `components` numbers an element (integers as they are,
// normalised integers scaled to 0..1), checked against its view and buffer.
bool Read(Source& s, int index, int components, std::vector<double>& out, const std::string& what) {
  const tinygltf::Model& m = s.model;
  if (index < 0 || size_t(index) >= m.accessors.size()) return s.Fail(what + ": no such accessor");
  const tinygltf::Accessor& a = m.accessors[size_t(index)];
  if (tinygltf::GetNumComponentsInType(uint32_t(a.type)) != components)
    return s.Fail(what + ": accessor " + std::to_string(index) + " has the wrong number of components");
  const int size = tinygltf::GetComponentSizeInBytes(uint32_t(a.componentType));
  if (size <= 0) return s.Fail(what + ": accessor " + std::to_string(index) + " has an unknown component type");
  if (a.bufferView < 0 || size_t(a.bufferView) >= m.bufferViews.size())
    return s.Fail(what + ": accessor " + std::to_string(index) + " has no buffer view");
  const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
  if (v.buffer < 0 || size_t(v.buffer) >= m.buffers.size())
    return s.Fail(what + ": buffer view " + std::to_string(a.bufferView) + " names no buffer");
  const std::vector<unsigned char>& data = m.buffers[size_t(v.buffer)].data;
  const uint64_t element = uint64_t(size) * uint64_t(components);
  const uint64_t stride = v.byteStride ? v.byteStride : element;
  const uint64_t start = uint64_t(v.byteOffset) + a.byteOffset;
  const uint64_t need = a.count ? stride * (a.count - 1) + element : 0;
  if (a.byteOffset + need > v.byteLength || start + need > data.size())
    return s.Fail(what + ": accessor " + std::to_string(index) + " reaches past the end of its buffer");
  out.resize(a.count * size_t(components));
  for (size_t i = 0; i < a.count; ++i)
    for (int c = 0; c < components; ++c) {
      const unsigned char* p = data.data() + start + stride * i + uint64_t(size) * uint64_t(c);
      double value = 0;
      switch (a.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: { float f; std::memcpy(&f, p, 4); value = f; break; }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: value = p[0] / (a.normalized ? 255.0 : 1.0); break;
        case TINYGLTF_COMPONENT_TYPE_BYTE: value = int8_t(p[0]) / (a.normalized ? 127.0 : 1.0); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: { uint16_t u; std::memcpy(&u, p, 2); value = u / (a.normalized ? 65535.0 : 1.0); break; }
        case TINYGLTF_COMPONENT_TYPE_SHORT: { int16_t u; std::memcpy(&u, p, 2); value = u / (a.normalized ? 32767.0 : 1.0); break; }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: { uint32_t u; std::memcpy(&u, p, 4); value = u; break; }
        default: return s.Fail(what + ": accessor " + std::to_string(index) + " has an unknown component type");
      }
      if (!std::isfinite(value)) return s.Fail(what + ": accessor " + std::to_string(index) + " holds a value that is not finite");
      out[i * size_t(components) + size_t(c)] = value;
    }
  return true;
}

// 4x4 column-major matrices, as glTF stores them.
using Matrix = std::array<double, 16>;
constexpr Matrix kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) r[c * 4 + row] += a[k * 4 + row] * b[c * 4 + k];
  return r;
}
Matrix Local(const tinygltf::Node& n) {
  if (n.matrix.size() == 16) {
    Matrix m;
    std::copy(n.matrix.begin(), n.matrix.end(), m.begin());
    return m;
  }
  const double t[3] = {n.translation.size() == 3 ? n.translation[0] : 0, n.translation.size() == 3 ? n.translation[1] : 0,
                       n.translation.size() == 3 ? n.translation[2] : 0};
  double q[4] = {0, 0, 0, 1};
  if (n.rotation.size() == 4) std::copy(n.rotation.begin(), n.rotation.end(), q);
  const double sc[3] = {n.scale.size() == 3 ? n.scale[0] : 1, n.scale.size() == 3 ? n.scale[1] : 1,
                        n.scale.size() == 3 ? n.scale[2] : 1};
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w),
                       2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w),
                       2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)};
  Matrix m = kIdentity;
  for (int c = 0; c < 3; ++c)
    for (int row = 0; row < 3; ++row) m[c * 4 + row] = r[c * 3 + row] * sc[c];
  for (int k = 0; k < 3; ++k) m[12 + k] = t[k];
  return m;
}

// Each node's parent (-1 for a root); false when a node has two parents or a cycle.
bool Parents(Source& s, std::vector<int>& parent) {
  const auto& nodes = s.model.nodes;
  parent.assign(nodes.size(), -1);
  for (size_t i = 0; i < nodes.size(); ++i)
    for (int c : nodes[i].children) {
      if (c < 0 || size_t(c) >= nodes.size()) return s.Fail("node \"" + nodes[i].name + "\" has a child that does not exist");
      if (parent[size_t(c)] >= 0) return s.Fail("node \"" + nodes[size_t(c)].name + "\" has two parents");
      parent[size_t(c)] = int(i);
    }
  for (size_t i = 0; i < nodes.size(); ++i) {
    size_t steps = 0;
    for (int p = parent[i]; p >= 0; p = parent[size_t(p)])
      if (++steps > nodes.size()) return s.Fail("the node hierarchy has a cycle");
  }
  return true;
}

Matrix World(const Source& s, const std::vector<int>& parent, int node) {
  Matrix m = Local(s.model.nodes[size_t(node)]);
  for (int p = parent[size_t(node)]; p >= 0; p = parent[size_t(p)]) m = Multiply(Local(s.model.nodes[size_t(p)]), m);
  return m;
}

// The first skin as a skeleton: joints in the skin's order, each parent
// before its children. `jointOf` maps a node to its bone (-1: none).
bool Skeleton(Source& s, const std::vector<int>& parent, animwriter::Skeleton& out, std::vector<int>& jointOf) {
  const auto& nodes = s.model.nodes;
  jointOf.assign(nodes.size(), -1);
  if (s.model.skins.empty()) return true;
  const tinygltf::Skin& skin = s.model.skins[0];
  if (skin.joints.empty()) return s.Fail("skin 0 has no joints");
  if (skin.joints.size() > 255) return s.Fail("skin 0 has more than 255 joints");
  for (size_t j = 0; j < skin.joints.size(); ++j) {
    const int n = skin.joints[j];
    if (n < 0 || size_t(n) >= nodes.size()) return s.Fail("skin 0 names a joint that does not exist");
    if (jointOf[size_t(n)] >= 0) return s.Fail("skin 0 names node \"" + nodes[size_t(n)].name + "\" twice");
    jointOf[size_t(n)] = int(j);
  }
  for (size_t j = 0; j < skin.joints.size(); ++j) {
    const tinygltf::Node& n = nodes[size_t(skin.joints[j])];
    if (n.matrix.size() == 16) return s.Fail("joint \"" + n.name + "\" gives a matrix, not a translation and rotation");
    if (n.name.empty()) return s.Fail("joint " + std::to_string(j) + " has no name");
    animwriter::Bone b;
    b.name = n.name;
    const int p = parent[size_t(skin.joints[j])];
    if (p >= 0 && jointOf[size_t(p)] < 0) return s.Fail("joint \"" + n.name + "\" hangs under a node that is not a joint");
    if (p >= 0 && jointOf[size_t(p)] >= int(j)) return s.Fail("joint \"" + n.name + "\" comes before its parent");
    b.parent = p >= 0 ? uint8_t(jointOf[size_t(p)]) : 255;
    for (int k = 0; k < 3 && n.translation.size() == 3; ++k) b.translation[k] = float(n.translation[size_t(k)]);
    for (int k = 0; k < 4 && n.rotation.size() == 4; ++k) b.rotation[k] = float(n.rotation[size_t(k)]);
    out.bones.push_back(b);
  }
  // The inverse bind matrices, column-major: read in order they are the
  // kit's row-vector matrices. Identities when the skin gives none.
  std::vector<double> bind;
  if (skin.inverseBindMatrices >= 0) {
    if (!Read(s, skin.inverseBindMatrices, 16, bind, "skin 0")) return false;
    if (bind.size() != 16 * skin.joints.size()) return s.Fail("skin 0 has not one inverse bind matrix a joint");
  }
  for (size_t j = 0; j < out.bones.size(); ++j) {
    std::array<float, 16> m;
    for (size_t k = 0; k < 16; ++k) m[k] = bind.empty() ? float(kIdentity[k]) : float(bind[16 * j + k]);
    out.bones[j].bind = m;
  }
  return true;
}

uint16_t Half(float f) {
  uint32_t x;
  std::memcpy(&x, &f, 4);
  const uint32_t sign = (x >> 16) & 0x8000;
  const int exponent = int((x >> 23) & 0xFF) - 127 + 15;
  const uint32_t mantissa = x & 0x7FFFFF;
  if (exponent <= 0) return uint16_t(sign);  // too small: zero
  if (exponent >= 31) return uint16_t(sign | 0x7BFF);  // too large: the largest half
  uint32_t h = sign | uint32_t(exponent) << 10 | mantissa >> 13;
  if (mantissa & 0x1000) ++h;  // round half up
  return uint16_t(h);
}

// A unit vector as four bytes, x and z swapped, as the skinner decodes them.
uint32_t UnitBytes(double x, double y, double z) {
  auto b = [](double v) { return uint32_t(std::lround((std::clamp(v, -1.0, 1.0) + 1.0) * 127.5)); };
  return b(z) | b(y) << 8 | b(x) << 16 | 255u << 24;
}

void PutFloat(Bytes& b, double v) {
  const float f = float(v);
  const size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &f, 4);
}

void PutHalf(Bytes& b, double v) {
  const uint16_t h = Half(float(v));
  b.push_back(uint8_t(h)), b.push_back(uint8_t(h >> 8));
}

void PutWord(Bytes& b, uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (8 * k)));
}

int LodOf(const std::string& name) {
  const size_t at = name.rfind("_lod");
  if (at == std::string::npos || at + 4 >= name.size()) return -1;
  int lod = 0;
  for (size_t i = at + 4; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9' || lod > 99) return -1;
    lod = lod * 10 + (name[i] - '0');
  }
  return lod;
}

// ---- cloth ----

std::string Number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// A cloth node's mesh made into a soft part, kept until the LODs are known.
struct ClothMesh {
  int lod;
  std::string slot;
  modelsetwriter::SoftPart part;
};

// A number of the cloth's settings, `fallback` when absent; false (with the
// reason) when it is not a number within [low, high].
bool Setting(Source& s, const tinygltf::Value& c, const std::string& what, const char* key, double low, double high,
             double fallback, double& out) {
  out = fallback;
  if (!c.Has(key)) return true;
  const tinygltf::Value& v = c.Get(key);
  if (!v.IsNumber() || !std::isfinite(v.GetNumberAsDouble()) || v.GetNumberAsDouble() < low || v.GetNumberAsDouble() > high)
    return s.Fail(what + ": \"" + key + "\" must be a number from " + Number(low) + " to " + Number(high));
  out = v.GetNumberAsDouble();
  return true;
}

bool Vector3(Source& s, const tinygltf::Value& c, const std::string& what, const char* key, float out[3]) {
  if (!c.Has(key) || !c.Get(key).IsArray() || c.Get(key).ArrayLen() != 3)
    return s.Fail(what + ": \"" + key + "\" must be three numbers");
  for (int k = 0; k < 3; ++k) {
    const tinygltf::Value& v = c.Get(key).Get(k);
    if (!v.IsNumber() || !std::isfinite(v.GetNumberAsDouble())) return s.Fail(what + ": \"" + key + "\" must be three numbers");
    out[k] = float(v.GetNumberAsDouble());
  }
  return true;
}

// A collider's joint, by name.
bool Joint(Source& s, const tinygltf::Value& c, const std::string& what, const animwriter::Skeleton& skeleton, uint32_t& out) {
  if (c.Has("joint") && c.Get("joint").IsString())
    for (size_t j = 0; j < skeleton.bones.size(); ++j)
      if (skeleton.bones[j].name == c.Get("joint").Get<std::string>()) return out = uint32_t(j), true;
  return s.Fail(what + ": \"joint\" must name a joint of the skin");
}

// The colliders of the cloth's "spheres" and "capsules", in model space at
// rest, each following its joint.
bool Colliders(Source& s, const tinygltf::Value& c, const std::string& what, const animwriter::Skeleton& skeleton,
               modelsetwriter::Model& model) {
  for (const char* key : {"spheres", "capsules"}) {
    if (!c.Has(key)) continue;
    const tinygltf::Value& list = c.Get(key);
    if (!list.IsArray()) return s.Fail(what + ": \"" + key + "\" must be a list");
    for (size_t i = 0; i < list.ArrayLen(); ++i) {
      const tinygltf::Value& e = list.Get(int(i));
      const std::string at = what + ": " + key + "[" + std::to_string(i) + "]";
      if (!e.IsObject()) return s.Fail(at + " must be an object");
      double radius = 0;
      if (!e.Has("radius")) return s.Fail(at + ": \"radius\" is missing");
      if (!Setting(s, e, at, "radius", 1e-4, 100, 0, radius)) return false;
      if (key[0] == 's') {
        modelsetwriter::Sphere sphere;
        if (!Joint(s, e, at, skeleton, sphere.bone) || !Vector3(s, e, at, "centre", sphere.centre)) return false;
        sphere.radius = float(radius);
        model.sphereList.push_back(sphere);
      } else {
        modelsetwriter::Capsule capsule;
        double length = 0;
        if (!Joint(s, e, at, skeleton, capsule.bone) || !Vector3(s, e, at, "start", capsule.start) ||
            !Vector3(s, e, at, "axis", capsule.axis) || !Setting(s, e, at, "length", 0, 100, 0, length))
          return false;
        const double axis = std::sqrt(double(capsule.axis[0]) * capsule.axis[0] + double(capsule.axis[1]) * capsule.axis[1] +
                                      double(capsule.axis[2]) * capsule.axis[2]);
        if (!(axis > 1e-6)) return s.Fail(at + ": \"axis\" must not be zero");
        for (float& a : capsule.axis) a = float(a / axis);
        capsule.radius = float(radius), capsule.length = float(length);
        model.capsuleList.push_back(capsule);
      }
    }
  }
  if (model.capsuleList.size() > 0xFFFF || model.sphereList.size() > 0xFFFF) return s.Fail(what + ": too many colliders");
  return true;
}

// Byte b of a coefficient c in -1..1, as output records store them.
uint8_t Coefficient(double c) { return uint8_t(std::lround((c + 1.0) * 127.0)); }

// One cloth node: its one skinned triangle list becomes the particles (the
// "pinned" vertices animated, first; the others simulated), one output vertex
// a source vertex, set 0 the triangles' edges, set 1 the links across each
// shared edge, and the texcoords the part's attribute stream.
bool ReadCloth(Source& s, const tinygltf::Node& node, const animwriter::Skeleton& skeleton, modelsetwriter::Stream& stream,
               modelsetwriter::Model& model, ClothMesh& out, double low[3], double high[3]) {
  using namespace modelsetwriter;
  const std::string what = "cloth node \"" + node.name + "\"";
  const tinygltf::Value& c = node.extras.Get("cloth");
  if (!c.IsObject()) return s.Fail(what + ": \"cloth\" must be an object");
  if (node.skin != 0) return s.Fail(what + ": a cloth mesh is skinned with the first skin");
  const tinygltf::Mesh& mesh = s.model.meshes[size_t(node.mesh)];
  if (mesh.primitives.size() != 1) return s.Fail(what + ": a cloth mesh has one primitive");
  const tinygltf::Primitive& prim = mesh.primitives[0];
  if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) return s.Fail(what + ": only triangle lists are read");
  auto attribute = [&](const char* key) { auto f = prim.attributes.find(key); return f == prim.attributes.end() ? -1 : f->second; };
  if (attribute("POSITION") < 0 || attribute("JOINTS_0") < 0 || attribute("WEIGHTS_0") < 0 || prim.indices < 0)
    return s.Fail(what + ": a cloth mesh needs POSITION, JOINTS_0, WEIGHTS_0 and indices");
  std::vector<double> pos, uv, joints, weights, idx;
  if (!Read(s, attribute("POSITION"), 3, pos, what) || !Read(s, attribute("JOINTS_0"), 4, joints, what) ||
      !Read(s, attribute("WEIGHTS_0"), 4, weights, what) || !Read(s, prim.indices, 1, idx, what))
    return false;
  const size_t count = pos.size() / 3;
  if (attribute("TEXCOORD_0") >= 0 ? !Read(s, attribute("TEXCOORD_0"), 2, uv, what) : false) return false;
  if (uv.empty()) uv.assign(count * 2, 0);
  if (count < 3 || count > 65535) return s.Fail(what + ": a cloth holds 3 to 65535 vertices");
  if (joints.size() != count * 4 || weights.size() != count * 4 || uv.size() != count * 2)
    return s.Fail(what + ": its attributes differ in count");
  if (idx.empty() || idx.size() % 3) return s.Fail(what + ": the index count is not a whole number of triangles");
  for (double i : idx)
    if (i >= double(count)) return s.Fail(what + ": an index is past the last vertex");

  // Pinned vertices first, in the order given; then the rest in source order.
  if (!c.Has("pinned") || !c.Get("pinned").IsArray() || c.Get("pinned").ArrayLen() == 0)
    return s.Fail(what + ": \"pinned\" must list the vertices that follow their joints");
  const tinygltf::Value& pinned = c.Get("pinned");
  std::vector<int> particleOf(count, -1);
  std::vector<size_t> vertexOf;
  for (size_t i = 0; i < pinned.ArrayLen(); ++i) {
    const tinygltf::Value& v = pinned.Get(int(i));
    const double n = v.IsNumber() ? v.GetNumberAsDouble() : -1;
    if (!(n >= 0 && n < double(count) && n == std::floor(n))) return s.Fail(what + ": \"pinned\" names a vertex the mesh does not have");
    if (particleOf[size_t(n)] >= 0) return s.Fail(what + ": \"pinned\" names vertex " + std::to_string(size_t(n)) + " twice");
    particleOf[size_t(n)] = int(vertexOf.size());
    vertexOf.push_back(size_t(n));
  }
  const size_t animated = vertexOf.size();
  for (size_t i = 0; i < count; ++i)
    if (particleOf[i] < 0) particleOf[i] = int(vertexOf.size()), vertexOf.push_back(i);
  if (animated == count) return s.Fail(what + ": every vertex is pinned: nothing hangs free");

  double stiffness[2], damping, response, iterations;
  if (!Setting(s, c, what, "stiffness", 0, 1, 1, stiffness[0]) || !Setting(s, c, what, "bend", 0, 1, 0.5, stiffness[1]) ||
      !Setting(s, c, what, "damping", 0, 1, 0.3, damping) || !Setting(s, c, what, "response", 0, 2, 1, response) ||
      !Setting(s, c, what, "iterations", 1, 16, 2, iterations))
    return false;
  if (iterations != std::floor(iterations)) return s.Fail(what + ": \"iterations\" must be a whole number");
  if (!Colliders(s, c, what, skeleton, model)) return false;

  Cloth cloth;
  cloth.animated = uint16_t(animated);
  for (size_t p = 0; p < count; ++p) {
    const size_t v = vertexOf[p];
    ClothParticle particle;
    // Four influences as bytes summing to 255; the heaviest takes the rounding.
    double total = 0;
    for (int k = 0; k < 4; ++k) {
      if (weights[v * 4 + size_t(k)] < 0) return s.Fail(what + ": vertex " + std::to_string(v) + " has a negative joint weight");
      total += weights[v * 4 + size_t(k)];
    }
    if (!(total > 0)) return s.Fail(what + ": vertex " + std::to_string(v) + " has no joint weight");
    int sum = 0, heaviest = 0;
    for (int k = 0; k < 4; ++k) {
      const double joint = joints[v * 4 + size_t(k)];
      const double w = weights[v * 4 + size_t(k)];
      if (w > 0 && joint >= double(skeleton.bones.size())) return s.Fail(what + ": a vertex names a joint the skin does not have");
      particle.bones[k] = w > 0 ? uint8_t(joint) : 0;
      particle.weights[k] = uint8_t(std::lround(w / total * 255));
      sum += particle.weights[k];
      if (w > weights[v * 4 + size_t(heaviest)]) heaviest = k;
    }
    particle.weights[heaviest] = uint8_t(particle.weights[heaviest] + 255 - sum);
    for (int k = 0; k < 3; ++k) {
      particle.position[k] = float(pos[v * 3 + size_t(k)]);
      low[k] = std::min(low[k], pos[v * 3 + size_t(k)]), high[k] = std::max(high[k], pos[v * 3 + size_t(k)]);
    }
    cloth.particles.push_back(particle);
  }
  cloth.freeWeights.assign(count - animated, 1.0f);
  cloth.collisionWeights.assign(count - animated, 1.0f);

  auto rest = [&](size_t a, size_t b) {
    double d = 0;
    for (int k = 0; k < 3; ++k) d += (pos[a * 3 + size_t(k)] - pos[b * 3 + size_t(k)]) * (pos[a * 3 + size_t(k)] - pos[b * 3 + size_t(k)]);
    return float(std::sqrt(d));
  };
  // A constraint moves only its simulated ends; one between two pinned
  // vertices would move nothing and is left out.
  auto link = [&](int set, size_t a, size_t b) {
    const uint16_t pa = uint16_t(particleOf[a]), pb = uint16_t(particleOf[b]);
    const bool fixedA = pa < animated, fixedB = pb < animated;
    if (fixedA && fixedB) return;
    cloth.constraints[set].push_back({pa, pb, rest(a, b), fixedA ? 0.0f : fixedB ? 1.0f : 0.5f});
  };
  std::map<std::pair<size_t, size_t>, std::vector<size_t>> across;  // an edge's opposite vertices
  for (size_t t = 0; t < idx.size(); t += 3)
    for (int e = 0; e < 3; ++e) {
      const size_t a = size_t(idx[t + size_t(e)]), b = size_t(idx[t + size_t(e + 1) % 3]), o = size_t(idx[t + size_t(e + 2) % 3]);
      std::vector<size_t>& opposite = across[{std::min(a, b), std::max(a, b)}];
      if (opposite.empty()) link(0, a, b);
      opposite.push_back(o);
    }
  for (const auto& [edge, opposite] : across)
    for (size_t i = 0; i + 1 < opposite.size(); ++i)
      if (opposite[i] != opposite[i + 1]) link(1, opposite[i], opposite[i + 1]);
  if (cloth.constraints[0].size() + cloth.constraints[1].size() > 0xFFFFFFu) return s.Fail(what + ": too many constraints");
  for (int k = 0; k < 2; ++k) cloth.grouped[k] = uint32_t(cloth.constraints[k].size() / 8 * 8);

  // Each output vertex spans its frame with the first triangle that uses it,
  // in the triangle's winding: the normal is the cross product of its two
  // edges, the tangent the first edge.
  std::vector<size_t> firstTriangle(count, idx.size());
  for (size_t t = 0; t < idx.size(); t += 3)
    for (int e = 0; e < 3; ++e)
      if (firstTriangle[size_t(idx[t + size_t(e)])] == idx.size()) firstTriangle[size_t(idx[t + size_t(e)])] = t + size_t(e);
  for (size_t v = 0; v < count; ++v) {
    ClothOutput o;
    o.particle = o.o = uint16_t(particleOf[v]);
    const size_t at = firstTriangle[v];
    if (at == idx.size()) return s.Fail(what + ": vertex " + std::to_string(v) + " is in no triangle");
    const size_t t = at / 3 * 3, e = at % 3;
    o.b = uint16_t(particleOf[size_t(idx[t + (e + 1) % 3])]);
    o.c = uint16_t(particleOf[size_t(idx[t + (e + 2) % 3])]);
    const uint8_t normal[4] = {Coefficient(0), Coefficient(0), Coefficient(1), Coefficient(0)};
    const uint8_t tangent[4] = {Coefficient(0), Coefficient(1), Coefficient(0), Coefficient(1)};
    std::memcpy(o.normal, normal, 4), std::memcpy(o.tangent, tangent, 4);
    cloth.outputs.push_back(o);
  }

  SoftPart part = AddCloth(stream, cloth);
  part.stream = 0;
  part.declaration = 0;
  part.indexCount = uint32_t(idx.size());
  part.indexOffset = uint32_t(2 * stream.indices.size());
  for (double i : idx) stream.indices.push_back(uint16_t(i));
  Bytes& v = stream.vertices;
  while (v.size() % 16) v.push_back(0);
  part.vertexOffset = uint32_t(v.size());
  for (size_t i = 0; i < count; ++i) PutFloat(v, uv[i * 2]), PutFloat(v, uv[i * 2 + 1]);
  part.stiffness[0] = float(stiffness[0]), part.stiffness[1] = float(stiffness[1]);
  part.damping = float(damping), part.response = float(response), part.windResponse = 0;
  part.iterations = uint16_t(iterations);
  if (c.Has("pullOnly") && !c.Get("pullOnly").IsBool()) return s.Fail(what + ": \"pullOnly\" must be true or false");
  part.flags = !c.Has("pullOnly") || c.Get("pullOnly").Get<bool>() ? 1 : 0;
  out.part = part;
  out.lod = LodOf(node.name);
  out.slot = prim.material >= 0 && size_t(prim.material) < s.model.materials.size() &&
                     !s.model.materials[size_t(prim.material)].name.empty()
                 ? s.model.materials[size_t(prim.material)].name
                 : "default";
  return true;
}

}  // namespace

bool ImportModelSet(const std::string& path, const std::string& name, modelsetwriter::ModelSet& out,
                    std::string* error, std::vector<std::string>* read) {
  using namespace modelsetwriter;
  Source s;
  if (!Load(path, s, error, read)) return false;
  std::vector<int> parent, jointOf;
  animwriter::Skeleton skeleton;
  if (!Parents(s, parent) || !Skeleton(s, parent, skeleton, jointOf)) return Report(s, error);
  out = ModelSet{};
  out.name = name;
  out.declarations = {{{"texcoord", 11}}};
  Stream stream;
  Model model;
  model.name = name;
  if (!skeleton.bones.empty()) model.skeleton = skeleton;

  struct Drawn {
    int lod;
    Part part;
    std::string slot;
  };
  std::vector<Drawn> drawn;
  std::vector<ClothMesh> cloths;
  double low[3] = {1e30, 1e30, 1e30}, high[3] = {-1e30, -1e30, -1e30};
  for (size_t n = 0; n < s.model.nodes.size(); ++n) {
    const tinygltf::Node& node = s.model.nodes[n];
    if (node.mesh < 0) continue;
    if (size_t(node.mesh) >= s.model.meshes.size()) return s.Fail("node \"" + node.name + "\" names a mesh that does not exist"), Report(s, error);
    if (node.extras.Has("cloth")) {
      cloths.emplace_back();
      if (!ReadCloth(s, node, skeleton, stream, model, cloths.back(), low, high)) return Report(s, error);
      continue;
    }
    const bool skinned = node.skin >= 0;
    if (skinned && node.skin != 0) return s.Fail("node \"" + node.name + "\" uses a skin other than the first"), Report(s, error);
    const int lod = LodOf(node.name);  // -1: every LOD
    if (lod > 15) return s.Fail("node \"" + node.name + "\": a model has at most 16 LODs"), Report(s, error);
    // Rigid meshes are placed in model space at rest; skinned ones are bound there already.
    const Matrix world = skinned ? kIdentity : World(s, parent, int(n));
    for (const tinygltf::Primitive& prim : s.model.meshes[size_t(node.mesh)].primitives) {
      const std::string what = "mesh \"" + s.model.meshes[size_t(node.mesh)].name + "\"";
      if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) return s.Fail(what + ": only triangle lists are read"), Report(s, error);
      auto attribute = [&](const char* key) { auto f = prim.attributes.find(key); return f == prim.attributes.end() ? -1 : f->second; };
      std::vector<double> pos, nrm, uv, joints, weights, idx;
      if (attribute("POSITION") < 0) return s.Fail(what + ": no POSITION"), Report(s, error);
      if (!Read(s, attribute("POSITION"), 3, pos, what)) return Report(s, error);
      const size_t count = pos.size() / 3;
      if (count == 0 || count > 65535) return s.Fail(what + ": a part holds 1 to 65535 vertices"), Report(s, error);
      if (attribute("NORMAL") >= 0 ? !Read(s, attribute("NORMAL"), 3, nrm, what) : false) return Report(s, error);
      if (attribute("TEXCOORD_0") >= 0 ? !Read(s, attribute("TEXCOORD_0"), 2, uv, what) : false) return Report(s, error);
      if (nrm.empty()) nrm.assign(count * 3, 0);
      if (uv.empty()) uv.assign(count * 2, 0);
      if (nrm.size() != count * 3 || uv.size() != count * 2) return s.Fail(what + ": its attributes differ in count"), Report(s, error);
      if (skinned) {
        if (attribute("JOINTS_0") < 0 || attribute("WEIGHTS_0") < 0) return s.Fail(what + ": a skinned mesh needs JOINTS_0 and WEIGHTS_0"), Report(s, error);
        if (!Read(s, attribute("JOINTS_0"), 4, joints, what) || !Read(s, attribute("WEIGHTS_0"), 4, weights, what)) return Report(s, error);
        if (joints.size() != count * 4 || weights.size() != count * 4) return s.Fail(what + ": its attributes differ in count"), Report(s, error);
      }
      if (prim.indices < 0) return s.Fail(what + ": no indices"), Report(s, error);
      if (!Read(s, prim.indices, 1, idx, what)) return Report(s, error);
      if (idx.empty() || idx.size() % 3) return s.Fail(what + ": the index count is not a whole number of triangles"), Report(s, error);
      for (double i : idx)
        if (i >= double(count)) return s.Fail(what + ": an index is past the last vertex"), Report(s, error);

      Part part;
      part.stream = 0;
      part.indexCount = uint32_t(idx.size());
      part.vertexCount = uint32_t(count);
      part.indexOffset = uint32_t(2 * stream.indices.size());
      for (double i : idx) stream.indices.push_back(uint16_t(i));
      Bytes& v = stream.vertices;
      while (v.size() % 16) v.push_back(0);
      part.vertexOffset = uint32_t(v.size());
      std::vector<double> placed(count * 3);
      for (size_t i = 0; i < count; ++i)
        for (int r = 0; r < 3; ++r)
          placed[i * 3 + size_t(r)] = world[size_t(r)] * pos[i * 3] + world[size_t(4 + r)] * pos[i * 3 + 1] +
                                      world[size_t(8 + r)] * pos[i * 3 + 2] + world[size_t(12 + r)];
      for (size_t i = 0; i < count; ++i)
        for (int r = 0; r < 3; ++r) low[r] = std::min(low[r], placed[i * 3 + size_t(r)]), high[r] = std::max(high[r], placed[i * 3 + size_t(r)]);
      if (!skinned) {
        // Drawn with the model's matrix, or with its nearest joint's when under one.
        part.flags = 0;
        for (int p = parent[n]; p >= 0; p = parent[size_t(p)])
          if (jointOf[size_t(p)] >= 0) {
            part.followBone = uint16_t(jointOf[size_t(p)]);
            break;
          }
        for (size_t i = 0; i < count; ++i) {
          for (int r = 0; r < 3; ++r) PutHalf(v, placed[i * 3 + size_t(r)]);
          PutHalf(v, 1.0);
          double n[3];
          for (int r = 0; r < 3; ++r)
            n[r] = world[size_t(r)] * nrm[i * 3] + world[size_t(4 + r)] * nrm[i * 3 + 1] + world[size_t(8 + r)] * nrm[i * 3 + 2];
          const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (double& x : n) x = length > 0 ? x / length : 0;
          PutWord(v, UnitBytes(n[0], n[1], n[2]));
          PutFloat(v, uv[i * 2]), PutFloat(v, uv[i * 2 + 1]);
        }
      } else {
        // Skinned on the CPU: the texcoords, then the stored vertices (one
        // bone each, the heaviest), which the skinning jobs read from the copy.
        part.flags = 2;
        for (size_t i = 0; i < count; ++i) PutFloat(v, uv[i * 2]), PutFloat(v, uv[i * 2 + 1]);
        while (v.size() % 16) v.push_back(0);
        part.skinOffset = uint32_t(v.size());
        Skin skin;
        for (size_t i = 0; i < count; ++i) {
          size_t best = 0;
          for (size_t k = 1; k < 4; ++k)
            if (weights[i * 4 + k] > weights[i * 4 + best]) best = k;
          const double joint = joints[i * 4 + best];
          if (joint >= double(skeleton.bones.size())) return s.Fail(what + ": a vertex names a joint the skin does not have"), Report(s, error);
          const uint8_t index[4] = {uint8_t(joint), 0, 0, 0}, weight[4] = {255, 0, 0, 0};
          const uint16_t halves[4] = {Half(float(placed[i * 3])), Half(float(placed[i * 3 + 1])), Half(float(placed[i * 3 + 2])), Half(1.0f)};
          const uint32_t tangents[2] = {0, 0};
          const Bytes stored = StoredVertex(0, index, weight, halves, UnitBytes(nrm[i * 3], nrm[i * 3 + 1], nrm[i * 3 + 2]), tangents, 0);
          skin.vertices.insert(skin.vertices.end(), stored.begin(), stored.end());
        }
        v.insert(v.end(), skin.vertices.begin(), skin.vertices.end());
        skin.runs[0] = uint16_t(count);
        SkinRange range;
        range.end = uint32_t(count);
        range.morphSet = 0xFFFF;
        skin.ranges = {range};
        part.skin = skin;
      }
      const std::string slot = prim.material >= 0 && size_t(prim.material) < s.model.materials.size() &&
                                       !s.model.materials[size_t(prim.material)].name.empty()
                                   ? s.model.materials[size_t(prim.material)].name
                                   : "default";
      drawn.push_back({lod, part, slot});
    }
  }
  if (drawn.empty()) return s.Fail("no mesh to draw"), Report(s, error);
  // Each LOD is one run of parts: its own meshes, then a copy of the part
  // record of every mesh without a LOD (the copies share their vertices).
  int lods = 0;
  for (const Drawn& d : drawn) lods = std::max(lods, d.lod + 1);
  lods = std::max(lods, 1);
  for (int l = 0; l < lods; ++l) {
    Lod lod;
    lod.bones = uint16_t(skeleton.bones.size());
    lod.partFirst = uint16_t(model.draws.size());
    for (int shared = 0; shared < 2; ++shared)
      for (const Drawn& d : drawn) {
        if (shared ? d.lod >= 0 : d.lod != l) continue;
        auto slot = std::find_if(model.slots.begin(), model.slots.end(), [&](const Slot& x) { return x.name == d.slot; });
        if (slot == model.slots.end()) model.slots.push_back({d.slot}), slot = model.slots.end() - 1;
        model.draws.push_back({uint16_t(slot - model.slots.begin()), uint16_t(model.parts.size())});
        model.parts.push_back(d.part);
        model.parts.back().lodMask = uint16_t(1u << l);
      }
    lod.partEnd = uint16_t(model.draws.size());
    if (lod.partFirst == lod.partEnd) return s.Fail("LOD " + std::to_string(l) + " has no mesh"), Report(s, error);
    model.lods.push_back(lod);
  }
  // The cloths' draw entries follow every LOD's parts, one run a LOD.
  for (const ClothMesh& c : cloths) {
    if (c.lod >= lods) return s.Fail("cloth of LOD " + std::to_string(c.lod) + " in a model without that LOD"), Report(s, error);
    model.softParts.push_back(c.part);
    model.softParts.back().lodMask = uint16_t(c.lod >= 0 ? 1u << c.lod : (1u << lods) - 1);
  }
  for (int l = 0; l < lods; ++l) {
    Lod& lod = model.lods[size_t(l)];
    lod.softFirst = lod.softEnd = uint16_t(model.draws.size());
    for (size_t k = 0; k < cloths.size(); ++k) {
      if (!(model.softParts[k].lodMask & (1u << l))) continue;
      auto slot = std::find_if(model.slots.begin(), model.slots.end(), [&](const Slot& x) { return x.name == cloths[k].slot; });
      if (slot == model.slots.end()) model.slots.push_back({cloths[k].slot}), slot = model.slots.end() - 1;
      model.draws.push_back({uint16_t(slot - model.slots.begin()), uint16_t(k)});
    }
    lod.softEnd = uint16_t(model.draws.size());
  }
  if (model.parts.size() > 0xFFFF || model.draws.size() > 0xFFFF) return s.Fail("more than 65535 parts"), Report(s, error);
  for (int k = 0; k < 3; ++k) model.centre[k] = float((low[k] + high[k]) / 2);
  model.radius = float(std::sqrt((high[0] - low[0]) * (high[0] - low[0]) + (high[1] - low[1]) * (high[1] - low[1]) +
                                 (high[2] - low[2]) * (high[2] - low[2])) / 2);
  stream.indexBytes = uint32_t(2 * stream.indices.size());
  stream.vertexBytes = uint32_t(stream.vertices.size());
  out.streams = {stream};
  out.models = {model};
  return true;
}

namespace {

// A glTF sampler read at time t: linear (spherical for rotations) or step.
struct Track {
  std::vector<double> times, values;
  int components = 0;
  bool step = false;
  void At(double t, double* out) const {
    const size_t n = times.size();
    size_t i = size_t(std::upper_bound(times.begin(), times.end(), t) - times.begin());
    if (i == 0 || i >= n || step) {
      const size_t k = i == 0 ? 0 : i - 1;
      for (int c = 0; c < components; ++c) out[c] = values[k * size_t(components) + size_t(c)];
      return;
    }
    const double span = times[i] - times[i - 1];
    const double f = span > 0 ? (t - times[i - 1]) / span : 0;
    const double* a = &values[(i - 1) * size_t(components)];
    const double* b = &values[i * size_t(components)];
    double sign = 1;
    if (components == 4) {
      double dot = 0;
      for (int c = 0; c < 4; ++c) dot += a[c] * b[c];
      if (dot < 0) sign = -1;  // the shorter way round
    }
    double length = 0;
    for (int c = 0; c < components; ++c) out[c] = a[c] + (sign * b[c] - a[c]) * f, length += out[c] * out[c];
    if (components == 4 && length > 0)
      for (int c = 0; c < 4; ++c) out[c] /= std::sqrt(length);
  }
};

}  // namespace

bool ImportAnimationSet(const std::string& path, animwriter::Resource& out, std::vector<std::string>& clipNames,
                        std::string* error, std::vector<std::string>* read) {
  Source s;
  if (!Load(path, s, error, read)) return false;
  std::vector<int> parent, jointOf;
  animwriter::Skeleton skeleton;
  if (!Parents(s, parent) || !Skeleton(s, parent, skeleton, jointOf)) return Report(s, error);
  if (skeleton.bones.empty()) return s.Fail("no skin: animations are read over the first skin's joints"), Report(s, error);
  std::vector<std::string> names;
  for (const animwriter::Bone& b : skeleton.bones) names.push_back(b.name);
  std::vector<animwriter::Clip> clips;
  clipNames.clear();
  for (const tinygltf::Animation& a : s.model.animations) {
    const std::string what = "animation \"" + a.name + "\"";
    if (a.name.empty()) return s.Fail("an animation has no name"), Report(s, error);
    if (std::find(clipNames.begin(), clipNames.end(), a.name) != clipNames.end()) return s.Fail("a second " + what), Report(s, error);
    // Tracks by bone, translation and rotation.
    std::map<int, Track> moves, turns;
    double end = 0;
    for (const tinygltf::AnimationChannel& ch : a.channels) {
      if (ch.target_path != "translation" && ch.target_path != "rotation") continue;  // scale and weights are not kept
      if (ch.target_node < 0 || size_t(ch.target_node) >= s.model.nodes.size()) return s.Fail(what + ": a channel's node does not exist"), Report(s, error);
      const int bone = jointOf[size_t(ch.target_node)];
      if (bone < 0) continue;  // not part of the skeleton
      if (ch.sampler < 0 || size_t(ch.sampler) >= a.samplers.size()) return s.Fail(what + ": a channel's sampler does not exist"), Report(s, error);
      const tinygltf::AnimationSampler& sm = a.samplers[size_t(ch.sampler)];
      if (sm.interpolation == "CUBICSPLINE") return s.Fail(what + ": cubic-spline keys are not read"), Report(s, error);
      Track t;
      t.components = ch.target_path == "rotation" ? 4 : 3;
      t.step = sm.interpolation == "STEP";
      if (!Read(s, sm.input, 1, t.times, what) || !Read(s, sm.output, t.components, t.values, what)) return Report(s, error);
      if (t.times.empty() || t.values.size() != t.times.size() * size_t(t.components))
        return s.Fail(what + ": a sampler's times and values differ in count"), Report(s, error);
      for (size_t i = 1; i < t.times.size(); ++i)
        if (!(t.times[i] > t.times[i - 1])) return s.Fail(what + ": key times must increase"), Report(s, error);
      if (t.times[0] < 0) return s.Fail(what + ": a key time is below 0"), Report(s, error);
      end = std::max(end, t.times.back());
      (t.components == 4 ? turns : moves)[bone] = std::move(t);
    }
    if (end > 600) return s.Fail(what + ": longer than ten minutes"), Report(s, error);
    animwriter::Clip clip;
    clip.duration = float(end);
    clip.keyCount = uint32_t(std::lround(end * kKeysPerSecond)) + 1;
    for (const auto& [bone, track] : moves) clip.translation.push_back(uint16_t(bone)), clip.translationBones.push_back(uint8_t(bone));
    for (const auto& [bone, track] : turns) clip.rotation.push_back(uint16_t(bone)), clip.rotationBones.push_back(uint8_t(bone));
    // The roots find a bone's channel through these lookups; without one no
    // bone is animated. Channels run in bone order, with gaps between them.
    const std::vector<uint8_t>* channelBones[2] = {&clip.translationBones, &clip.rotationBones};
    for (int k = 0; k < 2; ++k) {
      const std::vector<uint8_t>& bones = *channelBones[k];
      if (bones.empty()) continue;
      clip.lookupFirst[k] = bones.front(), clip.lookupLast[k] = bones.back();
      clip.lookups[k].assign(size_t(bones.back() - bones.front()) + 1, uint8_t(255));
      for (size_t c = 0; c < bones.size(); ++c) clip.lookups[k][size_t(bones[c] - bones.front())] = uint8_t(c);
    }
    for (uint32_t k = 0; k < clip.keyCount; ++k) {
      const double t = std::min(end, k / double(kKeysPerSecond));
      for (const auto& [bone, track] : moves) {
        double v[3];
        track.At(t, v);
        for (double x : v) clip.translationKeys.push_back(float(x));
      }
      for (const auto& [bone, track] : turns) {
        double q[4];
        track.At(t, q);
        for (double x : q) clip.rotationKeys.push_back(int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 16384)));
      }
    }
    clips.push_back(std::move(clip));
    clipNames.push_back(a.name);
  }
  if (clips.empty()) return s.Fail("no animation"), Report(s, error);
  out = animwriter::AnimationSet(names, clips);
  return true;
}

}  // namespace gltfimport
