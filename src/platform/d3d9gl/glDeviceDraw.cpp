// Draws of the OpenGL device. State is kept by the front end as Direct3D sets
// it and turned into GL state at each draw; a program is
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

// Mirror-once is GL's mirror clamp to edge (GL 4.4, or its extensions); a
// context without it mirrors and repeats instead, which agrees inside -1..1,
// and says so once.
GLenum AddressMode(DWORD a, bool mirrorClamp) {
  switch (a) {
    case D3DTADDRESS_MIRROR: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    case D3DTADDRESS_MIRRORONCE:
      if (mirrorClamp) return GL_MIRROR_CLAMP_TO_EDGE;
      static bool said = false;
      if (!said) {
        std::fprintf(stderr, "d3d9gl: no mirror clamp in this context; mirror-once addressing repeats the mirror\n");
        said = true;
      }
      return GL_MIRRORED_REPEAT;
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

}  // namespace

bool glDevice::Translatable(const sh::ShaderProgram& program) {
  glShaderText text;
  std::string error;
  if (glWriteShader(program, {}, &text, &error)) return true;
  std::fprintf(stderr, "d3d9gl: a %s shader cannot be translated to GLSL: %s\n",
               program.IsPixel() ? "pixel" : "vertex", error.c_str());
  return false;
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
    const float units = m_targets.depthStencil && (m_targets.depthStencil->Format() == D3DFMT_D16 ||
                                           m_targets.depthStencil->Format() == D3DFMT_D16_LOCKABLE)
                            ? 65535.f
                            : 16777215.f;
    glPolygonOffset(slope, bias * units);
  } else {
    glDisable(GL_POLYGON_OFFSET_FILL);
  }

  // Depth and stencil.
  const bool depth = m_targets.depthStencil && rs[D3DRS_ZENABLE] != D3DZB_FALSE;
  if (depth) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(CompareFunc(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  const bool stencil = m_targets.depthStencil && rs[D3DRS_STENCILENABLE] &&
                       (m_targets.depthStencil->Info().flags & d3d9Fmt_Stencil);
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
  // sRGB writes: targets Direct3D writes as sRGB are stored as sRGB, so GL
  // encodes them, and blends in linear values, exactly when the state asks.
  // Only a draw turns the conversion on (Submit turns it off again): clears,
  // copies and reads move bytes unchanged.
  if (rs[D3DRS_SRGBWRITEENABLE] && m_srgbStorage) glEnable(GL_FRAMEBUFFER_SRGB);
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
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GLint(AddressMode(ss[D3DSAMP_ADDRESSU], m_mirrorClamp)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GLint(AddressMode(ss[D3DSAMP_ADDRESSV], m_mirrorClamp)));
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GLint(AddressMode(ss[D3DSAMP_ADDRESSW], m_mirrorClamp)));
    // Textures Direct3D may read as sRGB are stored as sRGB (StoresSrgb): the
    // sampler decodes them, before filtering, only when asked to.
    if (m_srgbStorage)
      glSamplerParameteri(sampler, GL_TEXTURE_SRGB_DECODE_EXT,
                          ss[D3DSAMP_SRGBTEXTURE] ? GL_DECODE_EXT : GL_SKIP_DECODE_EXT);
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
    const GLuint buffer = s.buffer->DrawBuffer();
    if (!buffer) return false;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    const bool instanced = (s.frequency & D3DSTREAMSOURCE_INSTANCEDATA) != 0;
    glVertexAttribPointer(in.index, size, type, normalised, GLsizei(s.stride),
                          reinterpret_cast<const void*>(uintptr_t(s.offset + element->Offset)));
    // A stride of 0 gives every vertex the same element in Direct3D; in GL it
    // means tightly packed, so such a stream advances once per 2^30 instances.
    const GLuint divisor = s.stride == 0 ? 0x40000000u : instanced ? (s.frequency & 0x3FFFFFFF) : 0;
    glVertexAttribDivisor(in.index, divisor);
    glEnableVertexAttribArray(in.index);
  }
  if (m_state.indices) {
    const GLuint buffer = m_state.indices->DrawBuffer();
    if (!buffer) return false;
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffer);
  }
  return true;
}

HRESULT glDevice::Submit(const d3d9DrawCall& draw) {
  // A pair the driver cannot link was reported; the draw is refused.
  if (!PrepareDraw()) return D3DERR_INVALIDCALL;
  glCountDraw();
  const GLenum mode = PrimitiveMode(draw.type);
  if (!draw.indexed) {
    glDrawArrays(mode, GLint(draw.start), GLsizei(draw.vertexCount));
  } else {
    const UINT size = m_state.indices->IndexSize();
    const GLenum indexType = size == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
    void* at = reinterpret_cast<void*>(uintptr_t(draw.start) * size);
    if (draw.instances > 1)
      glDrawElementsInstancedBaseVertex(mode, GLsizei(draw.vertexCount), indexType, at, GLsizei(draw.instances),
                                        draw.baseVertex);
    else
      glDrawElementsBaseVertex(mode, GLsizei(draw.vertexCount), indexType, at, draw.baseVertex);
  }
  if (m_state.renderState[D3DRS_SRGBWRITEENABLE] && m_srgbStorage) glDisable(GL_FRAMEBUFFER_SRGB);
  return D3D_OK;
}
