// Resources, the pipeline state and draws of the OpenGL device. State is kept
// as Direct3D sets it and turned into GL state at each draw; a program is
// linked once per (vertex shader, pixel shader) pair and its constant arrays
// are sent only when a constant changed since that program last drew.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/d3d9/d3d9Shader.h"
#include "platform/d3d9gl/glDevice.h"
#include "platform/d3d9gl/glStats.h"

namespace {


GLenum PrimitiveMode(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

GLenum CompareFunc(DWORD f) {
  static const GLenum k[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f < 9 ? k[f] : GL_ALWAYS;
}

GLenum StencilOp(DWORD op) {
  static const GLenum k[] = {GL_KEEP, GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
  return op < 9 ? k[op] : GL_KEEP;
}

GLenum BlendFactor(DWORD b, bool alpha) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return alpha ? GL_SRC_ALPHA : GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return alpha ? GL_ONE_MINUS_SRC_ALPHA : GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return alpha ? GL_DST_ALPHA : GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return alpha ? GL_ONE_MINUS_DST_ALPHA : GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case D3DBLEND_BLENDFACTOR: return alpha ? GL_CONSTANT_ALPHA : GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return alpha ? GL_ONE_MINUS_CONSTANT_ALPHA : GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum BlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum AddressMode(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;  // no core equivalent; mirrored repeat is nearest
    default: return GL_REPEAT;
  }
}

// The GL layout of a declaration type: components, type, normalised.
bool AttributeLayout(BYTE type, GLint* size, GLenum* glType, GLboolean* normalised) {
  struct L { GLint size; GLenum type; GLboolean normalised; };
  static const L k[] = {
      {1, GL_FLOAT, GL_FALSE},          {2, GL_FLOAT, GL_FALSE},         {3, GL_FLOAT, GL_FALSE},
      {4, GL_FLOAT, GL_FALSE},          {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}, {4, GL_UNSIGNED_BYTE, GL_FALSE},
      {2, GL_SHORT, GL_FALSE},          {4, GL_SHORT, GL_FALSE},         {4, GL_UNSIGNED_BYTE, GL_TRUE},
      {2, GL_SHORT, GL_TRUE},           {4, GL_SHORT, GL_TRUE},          {2, GL_UNSIGNED_SHORT, GL_TRUE},
      {4, GL_UNSIGNED_SHORT, GL_TRUE},  {3, GL_UNSIGNED_INT_2_10_10_10_REV, GL_FALSE},
      {3, GL_INT_2_10_10_10_REV, GL_TRUE}, {2, GL_HALF_FLOAT, GL_FALSE}, {4, GL_HALF_FLOAT, GL_FALSE}};
  if (type >= sizeof(k) / sizeof(k[0])) return false;
  *size = k[type].size;
  *glType = k[type].type;
  *normalised = k[type].normalised;
  return true;
}

GLuint CompileStage(GLenum stage, const std::string& text, std::string* log) {
  GLuint s = glCreateShader(stage);
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char buffer[1024] = {};
    glGetShaderInfoLog(s, sizeof(buffer) - 1, nullptr, buffer);
    *log = buffer;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// A shader the GLSL writer cannot translate is refused when it is created,
// where the kit handles a failure, rather than at a draw.
bool Translatable(const sh::ShaderProgram& program) {
  glShaderText text;
  std::string error;
  if (glWriteShader(program, {}, &text, &error)) return true;
  std::fprintf(stderr, "d3d9gl: a %s shader cannot be translated to GLSL: %s\n",
               program.IsPixel() ? "pixel" : "vertex", error.c_str());
  return false;
}

}  // namespace

// ---- resources ------------------------------------------------------------------------

template <class T, class I>
static HRESULT Hand(T* object, bool allocated, glDevice* device, bool track, I** out) {
  if (!object) return E_OUTOFMEMORY;
  object->Bind();
  if (!allocated) {
    object->Unbind();
    return E_OUTOFMEMORY;
  }
  if (track) device->Track(object);
  object->AddRefCount();
  object->Unbind();
  *out = object;
  return D3D_OK;
}

HRESULT glDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                IDirect3DTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !d3d9CheckTextureCreation(D3DRTYPE_TEXTURE, info, width, height, levels, usage, pool) ||
      !glFindFormat(format))
    return D3DERR_INVALIDCALL;
  Context().MakeCurrent();
  glTexture* t = new (std::nothrow) glTexture(this, *info, width, height, levels, usage, pool);
  return Hand(t, t && t->Allocate(), this, pool == D3DPOOL_DEFAULT, texture);
}

HRESULT glDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DCubeTexture9** texture, HANDLE* shared) {
  if (!texture) return D3DERR_INVALIDCALL;
  *texture = nullptr;
  const d3d9FormatInfo* info = d3d9FindFormat(format);
  if (shared || !d3d9CheckTextureCreation(D3DRTYPE_CUBETEXTURE, info, edge, edge, levels, usage, pool) ||
      !glFindFormat(format))
    return D3DERR_INVALIDCALL;
  Context().MakeCurrent();
  glCubeTexture* t = new (std::nothrow) glCubeTexture(this, *info, edge, levels, usage, pool);
  return Hand(t, t && t->Allocate(), this, pool == D3DPOOL_DEFAULT, texture);
}

HRESULT glDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                     IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || !d3d9CheckBufferCreation(length, usage, pool)) return D3DERR_INVALIDCALL;
  Context().MakeCurrent();
  glVertexBuffer* b = new (std::nothrow) glVertexBuffer(this, length, usage, fvf, pool);
  return Hand(b, b && b->Allocate(), this, pool == D3DPOOL_DEFAULT, buffer);
}

HRESULT glDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                    IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
  if (!buffer) return D3DERR_INVALIDCALL;
  *buffer = nullptr;
  if (shared || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32) ||
      !d3d9CheckBufferCreation(length, usage, pool))
    return D3DERR_INVALIDCALL;
  Context().MakeCurrent();
  glIndexBuffer* b = new (std::nothrow) glIndexBuffer(this, length, usage, format, pool);
  return Hand(b, b && b->Allocate(), this, pool == D3DPOOL_DEFAULT, buffer);
}

HRESULT glDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                          IDirect3DVertexDeclaration9** declaration) {
  if (!declaration) return D3DERR_INVALIDCALL;
  *declaration = nullptr;
  std::vector<D3DVERTEXELEMENT9> list;
  if (!d3d9ValidDeclaration(elements, list)) return D3DERR_INVALIDCALL;
  glVertexDeclaration* d = new (std::nothrow) glVertexDeclaration(this, std::move(list));
  return Hand(d, d != nullptr, this, false, declaration);
}

HRESULT glDevice::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const UINT size = d3d9CheckShaderBytecode(function, true);
  if (size == 0) return D3DERR_INVALIDCALL;
  glVertexShader* s = new (std::nothrow) glVertexShader(this, function, size);
  if (s && !Translatable(s->Program())) {
    delete s;
    return D3DERR_INVALIDCALL;
  }
  return Hand(s, s != nullptr, this, false, shader);
}

HRESULT glDevice::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  const UINT size = d3d9CheckShaderBytecode(function, false);
  if (size == 0) return D3DERR_INVALIDCALL;
  glPixelShader* s = new (std::nothrow) glPixelShader(this, function, size);
  if (s && !Translatable(s->Program())) {
    delete s;
    return D3DERR_INVALIDCALL;
  }
  return Hand(s, s != nullptr, this, false, shader);
}

// ---- state ----------------------------------------------------------------------------

HRESULT glDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
  const int slot = d3d9SamplerSlot(sampler);
  glTextureBase* t = glAsTexture(texture);
  if (slot < 0 || (texture && !t)) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().texture[slot], t);
  if (d3d9StateMask* m = Recording()) m->textures |= 1u << slot;
  return D3D_OK;
}

HRESULT glDevice::GetTexture(DWORD sampler, IDirect3DBaseTexture9** texture) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || !texture) return D3DERR_INVALIDCALL;
  *texture = m_state.texture[slot] ? m_state.texture[slot]->Interface() : nullptr;
  if (m_state.texture[slot]) m_state.texture[slot]->AddRefCount();
  return D3D_OK;
}

HRESULT glDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type >= D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  Target().samplerState[slot][type] = value;
  if (d3d9StateMask* m = Recording()) m->samplerState[slot] |= 1u << type;
  return D3D_OK;
}

HRESULT glDevice::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  const int slot = d3d9SamplerSlot(sampler);
  if (slot < 0 || type >= D3DSAMP_COUNT || !value) return D3DERR_INVALIDCALL;
  *value = m_state.samplerState[slot][type];
  return D3D_OK;
}

HRESULT glDevice::SetClipPlane(DWORD index, const float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(Target().clipPlane[index], plane, sizeof(float) * 4);
  if (d3d9StateMask* m = Recording()) m->clipPlanes |= 1u << index;
  return D3D_OK;
}

HRESULT glDevice::GetClipPlane(DWORD index, float* plane) {
  if (index >= d3d9kClipPlanes || !plane) return D3DERR_INVALIDCALL;
  std::memcpy(plane, m_state.clipPlane[index], sizeof(float) * 4);
  return D3D_OK;
}

HRESULT glDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  glVertexBuffer* b = buffer ? dynamic_cast<glVertexBuffer*>(buffer) : nullptr;
  if (stream >= d3d9kStreams || (buffer && !b) || stride > m_caps.MaxStreamStride) return D3DERR_INVALIDCALL;
  auto& s = Target().stream[stream];
  d3d9Rebind(s.buffer, b);
  s.offset = offset;
  s.stride = stride;
  if (d3d9StateMask* m = Recording()) m->streams |= 1u << stream;
  return D3D_OK;
}

HRESULT glDevice::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= d3d9kStreams || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  d3d9Hand(m_state.stream[stream].buffer, buffer);
  *offset = m_state.stream[stream].offset;
  *stride = m_state.stream[stream].stride;
  return D3D_OK;
}

HRESULT glDevice::SetStreamSourceFreq(UINT stream, UINT setting) {
  if (stream >= d3d9kStreams) return D3DERR_INVALIDCALL;
  const bool indexed = setting & D3DSTREAMSOURCE_INDEXEDDATA, instance = setting & D3DSTREAMSOURCE_INSTANCEDATA;
  if ((indexed && instance) || (instance && stream == 0) || ((indexed || instance) && (setting & 0x3FFFFFFF) == 0))
    return D3DERR_INVALIDCALL;
  Target().stream[stream].frequency = setting;
  if (d3d9StateMask* m = Recording()) m->streamFrequencies |= 1u << stream;
  return D3D_OK;
}

HRESULT glDevice::GetStreamSourceFreq(UINT stream, UINT* setting) {
  if (stream >= d3d9kStreams || !setting) return D3DERR_INVALIDCALL;
  *setting = m_state.stream[stream].frequency;
  return D3D_OK;
}

HRESULT glDevice::SetIndices(IDirect3DIndexBuffer9* buffer) {
  glIndexBuffer* b = buffer ? dynamic_cast<glIndexBuffer*>(buffer) : nullptr;
  if (buffer && !b) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().indices, b);
  if (d3d9StateMask* m = Recording()) m->indices = true;
  return D3D_OK;
}

HRESULT glDevice::GetIndices(IDirect3DIndexBuffer9** buffer) { return d3d9Hand(m_state.indices, buffer); }

HRESULT glDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  glVertexDeclaration* d = declaration ? dynamic_cast<glVertexDeclaration*>(declaration) : nullptr;
  if (declaration && !d) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().declaration, d);
  if (d3d9StateMask* m = Recording()) m->declaration = true;
  return D3D_OK;
}

HRESULT glDevice::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  return d3d9Hand(m_state.declaration, declaration);
}

HRESULT glDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
  glVertexShader* s = shader ? dynamic_cast<glVertexShader*>(shader) : nullptr;
  if (shader && !s) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().vertexShader, s);
  if (d3d9StateMask* m = Recording()) m->vertexShader = true;
  return D3D_OK;
}

HRESULT glDevice::GetVertexShader(IDirect3DVertexShader9** shader) { return d3d9Hand(m_state.vertexShader, shader); }

HRESULT glDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
  glPixelShader* s = shader ? dynamic_cast<glPixelShader*>(shader) : nullptr;
  if (shader && !s) return D3DERR_INVALIDCALL;
  d3d9Rebind(Target().pixelShader, s);
  if (d3d9StateMask* m = Recording()) m->pixelShader = true;
  return D3D_OK;
}

HRESULT glDevice::GetPixelShader(IDirect3DPixelShader9** shader) { return d3d9Hand(m_state.pixelShader, shader); }

HRESULT glDevice::SetConstants(bool vertex, char kind, UINT start, const void* data, UINT count) {
  d3d9ShaderConstants& k = vertex ? Target().vs : Target().ps;
  const UINT limit = kind == 'f' ? (vertex ? d3d9kVertexConstantsF : d3d9kPixelConstantsF)
                                 : kind == 'i' ? d3d9kConstantsI : d3d9kConstantsB;
  if (!data || start > limit || count > limit - start) return D3DERR_INVALIDCALL;
  void* to = kind == 'f' ? static_cast<void*>(k.f[start]) : kind == 'i' ? static_cast<void*>(k.i[start])
                                                                         : static_cast<void*>(&k.b[start]);
  const size_t bytes = size_t(count) * (kind == 'b' ? sizeof(BOOL) : 16);
  if (std::memcmp(to, data, bytes) != 0) {
    std::memcpy(to, data, bytes);
    ++(vertex ? m_vsConstSerial : m_psConstSerial);
  }
  if (d3d9StateMask* m = Recording()) {
    for (UINT r = start; r < start + count; ++r) {
      if (kind == 'f') d3d9SetBit(vertex ? m->vsF : m->psF, r);
      if (kind == 'i') (vertex ? m->vsI : m->psI) |= 1u << r;
      if (kind == 'b') (vertex ? m->vsB : m->psB) |= 1u << r;
    }
  }
  return D3D_OK;
}

HRESULT glDevice::GetConstants(bool vertex, char kind, UINT start, void* data, UINT count) {
  const d3d9ShaderConstants& k = vertex ? m_state.vs : m_state.ps;
  const UINT limit = kind == 'f' ? (vertex ? d3d9kVertexConstantsF : d3d9kPixelConstantsF)
                                 : kind == 'i' ? d3d9kConstantsI : d3d9kConstantsB;
  if (!data || start > limit || count > limit - start) return D3DERR_INVALIDCALL;
  const void* from = kind == 'f' ? static_cast<const void*>(k.f[start])
                     : kind == 'i' ? static_cast<const void*>(k.i[start])
                                   : static_cast<const void*>(&k.b[start]);
  std::memcpy(data, from, size_t(count) * (kind == 'b' ? sizeof(BOOL) : 16));
  return D3D_OK;
}

// ---- programs -----------------------------------------------------------------------------

void glDevice::ForgetShader(uint64_t serial) {
  for (auto it = m_programs.begin(); it != m_programs.end();) {
    if (it->first.first == serial || it->first.second == serial) {
      if (it->second.name) {
        Context().MakeCurrent();
        glDeleteProgram(it->second.name);
      }
      it = m_programs.erase(it);
    } else {
      ++it;
    }
  }
}

glDevice::Program* glDevice::BoundProgram() {
  const auto key = std::make_pair(m_state.vertexShader->Serial(), m_state.pixelShader->Serial());
  auto found = m_programs.find(key);
  if (found != m_programs.end()) return found->second.name ? &found->second : nullptr;
  Program& p = m_programs[key];  // a failure stays cached as name 0, reported once
  glShaderText ps, vs;
  std::string error;
  if (!glWriteShader(m_state.pixelShader->Program(), {}, &ps, &error) || !glWriteShader(m_state.vertexShader->Program(), ps.varyings, &vs, &error)) {
    std::fprintf(stderr, "d3d9gl: a shader cannot be translated to GLSL: %s\n", error.c_str());
    return nullptr;
  }
  const GLuint v = CompileStage(GL_VERTEX_SHADER, vs.glsl, &error);
  const GLuint f = v ? CompileStage(GL_FRAGMENT_SHADER, ps.glsl, &error) : 0;
  if (!v || !f) {
    std::fprintf(stderr, "d3d9gl: the driver refused a translated shader: %s\n", error.c_str());
    if (v) glDeleteShader(v);
    return nullptr;
  }
  const GLuint program = glCreateProgram();
  glAttachShader(program, v);
  glAttachShader(program, f);
  glLinkProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof(log) - 1, nullptr, log);
    std::fprintf(stderr, "d3d9gl: the driver cannot link a translated shader pair: %s\n", log);
    glDeleteProgram(program);
    return nullptr;
  }
  p.name = program;
  glUseProgram(program);
  p.vsC = glGetUniformLocation(program, "vs_c");
  p.vsI = glGetUniformLocation(program, "vs_i");
  p.vsB = glGetUniformLocation(program, "vs_b");
  p.psC = glGetUniformLocation(program, "ps_c");
  p.psI = glGetUniformLocation(program, "ps_i");
  p.psB = glGetUniformLocation(program, "ps_b");
  p.fix = glGetUniformLocation(program, "vs_fix");
  p.alpha = glGetUniformLocation(program, "ps_alpha");
  p.clip = glGetUniformLocation(program, "vs_clip");
  for (UINT s = 0; s < d3d9kSamplerSlots; ++s) {
    const bool vertexSampler = s >= 17;
    const std::string name = (vertexSampler ? "vs_s" + std::to_string(s - 17) : "ps_s" + std::to_string(s));
    const GLint at = glGetUniformLocation(program, name.c_str());
    if (at >= 0) glUniform1i(at, GLint(s));
  }
  return &p;
}

// ---- draws ---------------------------------------------------------------------------------

HRESULT glDevice::CheckDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& vertexCount) const {
  vertexCount = d3d9VerticesFor(type, primitiveCount);
  if (!m_inScene || vertexCount == 0 || primitiveCount > m_caps.MaxPrimitiveCount) return D3DERR_INVALIDCALL;
  if (!m_state.declaration || !m_state.vertexShader || !m_state.pixelShader) return D3DERR_INVALIDCALL;
  return D3D_OK;
}

UINT glDevice::Instances() const {
  const UINT setting = m_state.stream[0].frequency;
  return (setting & D3DSTREAMSOURCE_INDEXEDDATA) ? (setting & 0x3FFFFFFF) : 1;
}

bool glDevice::StreamsCover(INT baseVertex, UINT firstVertex, UINT vertexCount, UINT instances) const {
  const int64_t first = int64_t(baseVertex) + firstVertex, last = first + vertexCount - 1;
  if (first < 0) return false;
  for (UINT s = 0; s < d3d9kStreams; ++s) {
    const UINT extent = m_state.declaration->StreamExtent(s);
    if (extent == 0) continue;
    const auto& src = m_state.stream[s];
    if (!src.buffer) return false;
    uint64_t lastElement = uint64_t(last);
    if (src.frequency & D3DSTREAMSOURCE_INSTANCEDATA) lastElement = (uint64_t(instances) - 1) / (src.frequency & 0x3FFFFFFF);
    if (uint64_t(src.offset) + lastElement * src.stride + extent > src.buffer->Length()) return false;
  }
  return true;
}

bool glDevice::PrepareDraw() {
  Context().MakeCurrent();
  Program* p = BoundProgram();
  if (!p) return false;
  glUseProgram(p->name);
  BindTargets();
  const DWORD* rs = m_state.renderState;

  // Constants, when they changed since this program last drew.
  if (p->vsSerial != m_vsConstSerial) {
    glUniform4fv(p->vsC, d3d9kVertexConstantsF, &m_state.vs.f[0][0]);
    if (p->vsI >= 0) glUniform4iv(p->vsI, d3d9kConstantsI, &m_state.vs.i[0][0]);
    if (p->vsB >= 0) glUniform1iv(p->vsB, d3d9kConstantsB, reinterpret_cast<const GLint*>(m_state.vs.b));
    p->vsSerial = m_vsConstSerial;
    glCountConstants(1 + (p->vsI >= 0) + (p->vsB >= 0), sizeof m_state.vs.f + (p->vsI >= 0 ? sizeof m_state.vs.i : 0) +
                                                          (p->vsB >= 0 ? sizeof m_state.vs.b : 0));
  }
  if (p->psSerial != m_psConstSerial) {
    glUniform4fv(p->psC, d3d9kPixelConstantsF, &m_state.ps.f[0][0]);
    if (p->psI >= 0) glUniform4iv(p->psI, d3d9kConstantsI, &m_state.ps.i[0][0]);
    if (p->psB >= 0) glUniform1iv(p->psB, d3d9kConstantsB, reinterpret_cast<const GLint*>(m_state.ps.b));
    p->psSerial = m_psConstSerial;
    glCountConstants(1 + (p->psI >= 0) + (p->psB >= 0), sizeof m_state.ps.f + (p->psI >= 0 ? sizeof m_state.ps.i : 0) +
                                                          (p->psB >= 0 ? sizeof m_state.ps.b : 0));
  }
  // Direct3D's pixel centres lie half a pixel before GL's.
  glUniform4f(p->fix, 1.f / float(m_state.viewport.Width), 1.f / float(m_state.viewport.Height), 0.f, 0.f);
  glUniform2i(p->alpha, rs[D3DRS_ALPHATESTENABLE] ? GLint(rs[D3DRS_ALPHAFUNC]) : 8, GLint(rs[D3DRS_ALPHAREF] & 0xFF));

  const DWORD clipPlanes = rs[D3DRS_CLIPPLANEENABLE];
  for (UINT i = 0; i < d3d9kClipPlanes; ++i) {
    if ((clipPlanes >> i) & 1)
      glEnable(GL_CLIP_DISTANCE0 + i);
    else
      glDisable(GL_CLIP_DISTANCE0 + i);
  }
  // A disabled plane is sent as zeros: some drivers (llvmpipe) clip by every
  // distance the program writes, enabled or not.
  float planes[d3d9kClipPlanes][4] = {};
  for (UINT i = 0; i < d3d9kClipPlanes; ++i)
    if ((clipPlanes >> i) & 1) std::memcpy(planes[i], m_state.clipPlane[i], sizeof(planes[i]));
  glUniform4fv(p->clip, d3d9kClipPlanes, &planes[0][0]);
  glCountConstants(3, 16 + 8 + sizeof planes);

  glViewport(GLint(m_state.viewport.X), GLint(m_state.viewport.Y), GLsizei(m_state.viewport.Width), GLsizei(m_state.viewport.Height));
  glDepthRange(m_state.viewport.MinZ, m_state.viewport.MaxZ);
  if (rs[D3DRS_SCISSORTESTENABLE]) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(m_state.scissor.left, m_state.scissor.top, std::max(0L, long(m_state.scissor.right - m_state.scissor.left)),
              std::max(0L, long(m_state.scissor.bottom - m_state.scissor.top)));
  } else {
    glDisable(GL_SCISSOR_TEST);
  }

  // Rasteriser: targets are stored top row first, so Direct3D's clockwise is GL's counter-clockwise.
  glFrontFace(GL_CCW);
  if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CCW ? GL_BACK : GL_FRONT);
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                   : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                           : GL_FILL);
  float bias, slope;
  std::memcpy(&bias, &rs[D3DRS_DEPTHBIAS], 4);
  std::memcpy(&slope, &rs[D3DRS_SLOPESCALEDEPTHBIAS], 4);
  if (bias != 0.f || slope != 0.f) {
    glEnable(GL_POLYGON_OFFSET_FILL);
    // GL's unit is the depth format's smallest step; Direct3D's bias is in depth itself.
    const float units = m_depthStencil && (m_depthStencil->Desc().info->format == D3DFMT_D16 ||
                                           m_depthStencil->Desc().info->format == D3DFMT_D16_LOCKABLE)
                            ? 65535.f
                            : 16777215.f;
    glPolygonOffset(slope, bias * units);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }

  // Depth and stencil.
  const bool depth = m_depthStencil && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  if (depth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  const bool stencil = m_depthStencil && rs[D3DRS_STENCILENABLE] &&
                       (m_depthStencil->Desc().info->flags & d3d9Fmt_Stencil);
  if (stencil) {
    glEnable(GL_STENCIL_TEST);
    const GLint ref = GLint(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF;
    // GL's front is Direct3D's clockwise face, as set above.
    glStencilFuncSeparate(GL_FRONT, CompareFunc(rs[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, StencilOp(rs[D3DRS_STENCILFAIL]), StencilOp(rs[D3DRS_STENCILZFAIL]),
                        StencilOp(rs[D3DRS_STENCILPASS]));
    const bool twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    glStencilFuncSeparate(GL_BACK, CompareFunc(rs[twoSided ? D3DRS_CCW_STENCILFUNC : D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_BACK, StencilOp(rs[twoSided ? D3DRS_CCW_STENCILFAIL : D3DRS_STENCILFAIL]),
                        StencilOp(rs[twoSided ? D3DRS_CCW_STENCILZFAIL : D3DRS_STENCILZFAIL]),
                        StencilOp(rs[twoSided ? D3DRS_CCW_STENCILPASS : D3DRS_STENCILPASS]));
    glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  } else {
    glDisable(GL_STENCIL_TEST);
  }

  // Blending and colour writes.
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    glBlendFuncSeparate(BlendFactor(rs[D3DRS_SRCBLEND], false), BlendFactor(rs[D3DRS_DESTBLEND], false),
                        BlendFactor(rs[separate ? D3DRS_SRCBLENDALPHA : D3DRS_SRCBLEND], true),
                        BlendFactor(rs[separate ? D3DRS_DESTBLENDALPHA : D3DRS_DESTBLEND], true));
    glBlendEquationSeparate(BlendOp(rs[D3DRS_BLENDOP]), BlendOp(rs[separate ? D3DRS_BLENDOPALPHA : D3DRS_BLENDOP]));
    const D3DCOLOR f = rs[D3DRS_BLENDFACTOR];
    glBlendColor(float((f >> 16) & 255) / 255.f, float((f >> 8) & 255) / 255.f, float(f & 255) / 255.f,
                 float(f >> 24) / 255.f);
  } else {
    glDisable(GL_BLEND);
  }
  static const D3DRENDERSTATETYPE kWrite[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1,
                                               D3DRS_COLORWRITEENABLE2, D3DRS_COLORWRITEENABLE3};
  for (GLuint i = 0; i < 4; ++i) {
    const DWORD w = rs[kWrite[i]];
    glColorMaski(i, (w & 1) != 0, (w & 2) != 0, (w & 4) != 0, (w & 8) != 0);
  }

  // Textures and their samplers.
  for (UINT s = 0; s < d3d9kSamplerSlots; ++s) {
    glActiveTexture(GL_TEXTURE0 + s);
    glTextureBase* t = m_state.texture[s];
    if (!t || !t->Texture()) {
      glBindTexture(GL_TEXTURE_2D, 0);
      glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
      continue;
    }
    glBindTexture(t->BindTarget(), t->Texture());
    const DWORD* ss = m_state.samplerState[s];
    const GLuint sampler = m_samplers[s];
    glBindSampler(s, sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(ss[D3DSAMP_ADDRESSU])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(ss[D3DSAMP_ADDRESSV])));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(ss[D3DSAMP_ADDRESSW])));
    const bool magLinear = ss[D3DSAMP_MAGFILTER] >= D3DTEXF_LINEAR;
    const bool minLinear = ss[D3DSAMP_MINFILTER] >= D3DTEXF_LINEAR;
    const DWORD mip = t->Levels() > 1 ? ss[D3DSAMP_MIPFILTER] : D3DTEXF_NONE;
    GLint minFilter = minLinear ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT) minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip >= D3DTEXF_LINEAR) minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magLinear ? GL_LINEAR : GL_NEAREST);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, float(ss[D3DSAMP_MAXMIPLEVEL]));
    float lodBias;
    std::memcpy(&lodBias, &ss[D3DSAMP_MIPMAPLODBIAS], 4);
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, lodBias);
    const D3DCOLOR b = ss[D3DSAMP_BORDERCOLOR];
    const float border[4] = {float((b >> 16) & 255) / 255.f, float((b >> 8) & 255) / 255.f, float(b & 255) / 255.f,
                             float(b >> 24) / 255.f};
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  }

  // Vertex inputs: each input the vertex program declares, from the declaration's element of its usage.
  glBindVertexArray(m_vao);
  for (GLuint i = 0; i < 16; ++i) glDisableVertexAttribArray(i);
  for (const sh::ShaderDecl& in : m_state.vertexShader->Program().inputs) {
    if (in.type != sh::REG_INPUT) continue;
    const D3DVERTEXELEMENT9* element = nullptr;
    for (const D3DVERTEXELEMENT9& e : m_state.declaration->Elements())
      if (e.Usage == in.usage && e.UsageIndex == in.usageIndex) element = &e;
    GLint size;
    GLenum type;
    GLboolean normalised;
    if (!element || !AttributeLayout(element->Type, &size, &type, &normalised)) {
      glVertexAttrib4f(in.index, 0.f, 0.f, 0.f, 1.f);  // what Direct3D reads for a missing element
      continue;
    }
    const auto& s = m_state.stream[element->Stream];
    glBindBuffer(GL_ARRAY_BUFFER, s.buffer->Buffer());
    const bool instanced = (s.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    glVertexAttribPointer(in.index, size, type, normalised, GLsizei(s.stride),
                          reinterpret_cast<const void*>(uintptr_t(s.offset + element->Offset)));
    glVertexAttribDivisor(in.index, instanced ? (s.frequency & 0x3FFFFFFF) : 0);
    glEnableVertexAttribArray(in.index);
  }
  if (m_state.indices) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_state.indices->Buffer());
  return true;
}

bool glDevice::Draw(D3DPRIMITIVETYPE type, UINT count, bool indexed, INT baseVertex, UINT start, UINT instances) {
  ++m_stats.drawCalls;
  if (!PrepareDraw()) return false;
  glCountDraw();
  const GLenum mode = PrimitiveMode(type);
  if (!indexed) {
    glDrawArrays(mode, GLint(start), GLsizei(count));
    return true;
  }
  const UINT size = m_state.indices->IndexSize();
  const GLenum indexType = size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
  void* at = reinterpret_cast<void*>(uintptr_t(start) * size);
  if (instances > 1)
    glDrawElementsInstancedBaseVertex(mode, GLsizei(count), indexType, at, GLsizei(instances), baseVertex);
  else
    glDrawElementsBaseVertex(mode, GLsizei(count), indexType, at, baseVertex);
  return true;
}

HRESULT glDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
  if (primitiveCount == 0) return D3D_OK;
  UINT vertices = 0;
  HRESULT hr = CheckDraw(type, primitiveCount, vertices);
  if (FAILED(hr)) return hr;
  if (!StreamsCover(0, startVertex, vertices, 1)) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  m_stats.primitives += primitiveCount;
  // A pair the driver cannot link was reported; the draw is refused.
  return Draw(type, vertices, false, 0, startVertex, 1) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT glDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT, UINT numVertices,
                                       UINT startIndex, UINT primitiveCount) {
  if (primitiveCount == 0) return D3D_OK;
  UINT count = 0;
  HRESULT hr = CheckDraw(type, primitiveCount, count);
  if (FAILED(hr)) return hr;
  const glIndexBuffer* ib = m_state.indices;
  if (!ib || numVertices == 0) return D3DERR_INVALIDCALL;
  const UINT size = ib->IndexSize();
  if (uint64_t(startIndex) + count > ib->Length() / size) return D3DERR_INVALIDCALL;
  // The vertices the indices reach, not just the caller's hint, must exist.
  UINT lo, hi;
  d3d9IndexRange(ib->Data() + size_t(startIndex) * size, size, count, &lo, &hi);
  if (hi > m_caps.MaxVertexIndex || !StreamsCover(baseVertex, lo, hi - lo + 1, Instances())) return D3DERR_INVALIDCALL;
  if (IsLost()) return D3D_OK;
  m_stats.primitives += primitiveCount * Instances();
  return Draw(type, count, true, baseVertex, startIndex, Instances()) ? D3D_OK : D3DERR_INVALIDCALL;
}
