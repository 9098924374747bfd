// The shader interpreter: runs a decoded program on four lanes at once with
// SSE. Registers are stored component-major (x of all four lanes, then y, ...),
// so each instruction works on four pixels or vertices per operation. Pixel
// shaders run one 2x2 quad per call, lanes in the order top-left, top-right,
// bottom-left, bottom-right, which gives derivatives and texture levels;
// vertex shaders run up to four vertices per call.
#pragma once
#include <xmmintrin.h>

#include <cstdint>
#include <cstddef>
#include <vector>

#include "platform/d3d9/shader/shaderProgram.h"

namespace sh {

// One register over four lanes: c[k] holds component k of lanes 0..3.
struct alignas(16) ShaderQuad {
  __m128 c[4];
  float Lane(unsigned component, unsigned lane) const;
  void SetLane(unsigned lane, float x, float y, float z, float w);
  void Splat(float x, float y, float z, float w);
};

// Constant files bound by the device; registers past a count read 0. A def in
// the program takes precedence over the bound value of its register.
struct ShaderConstants {
  const float (*f)[4] = nullptr;
  unsigned fCount = 0;
  const int32_t (*i)[4] = nullptr;
  unsigned iCount = 0;
  const int32_t* b = nullptr;  // one 32-bit BOOL per register
  unsigned bCount = 0;
};

enum ShaderLodMode : uint8_t {
  SHADER_LOD_IMPLICIT = 0,  // level from ddx/ddy (texld, texldp)
  SHADER_LOD_BIAS = 1,      // implicit level plus lod (texldb)
  SHADER_LOD_EXPLICIT = 2,  // level = lod (texldl, vertex texture reads)
  SHADER_LOD_GRADIENT = 3,  // level from the given ddx/ddy (texldd)
};

struct ShaderSampleRequest {
  unsigned sampler = 0;       // s register (stage of model 1 tex)
  uint8_t type = SAMPLER_2D;  // from the sampler's dcl
  uint8_t lodMode = SHADER_LOD_IMPLICIT;
  bool vertex = false;        // a vertex-shader read
  unsigned laneMask = 0xF;    // lanes whose result is used
  ShaderQuad coord;           // texture coordinates, projected for texldp
  ShaderQuad ddx, ddy;        // per-lane coordinate derivatives (implicit, bias, gradient)
  __m128 lod;                 // bias or level per lane
  // A plain 2D read (SAMPLER_2D, implicit level) may come with only u, v
  // (coord c[0], c[1]) and their ddx/ddy set; samplers read no more of it.
};

// Texture sampling, implemented by the rasteriser's texture units.
class ShaderSampler {
 public:
  virtual ~ShaderSampler() = default;
  // Writes the texel colour of each requested lane into `out`.
  virtual void Sample(const ShaderSampleRequest& request, ShaderQuad& out) = 0;
  // The reads of one instruction over a row of quads (one sampler, one
  // texture type): requests[q] into out[q], as count calls of Sample would
  // give. A row pays the sampler's per-read decisions once.
  virtual void SampleRow(const ShaderSampleRequest requests[], unsigned count, ShaderQuad out[]) {
    for (unsigned q = 0; q < count; ++q) Sample(requests[q], out[q]);
  }
  // True where pixel sampler `sampler` reads no ddx/ddy in any read but a
  // gradient one (one level, one filter): the caller may leave them unset.
  virtual bool SlopesUnread(unsigned sampler) const {
    (void)sampler;
    return false;
  }
};

// The level of detail of each lane of a request for a texture of the given
// size in texels (depth 1 for 2D and cube textures): log2 of the longer
// screen-space footprint of one pixel, plus the bias for texldb, or the level
// given by texldl. Samplers clamp the result to their mip range; below 0 is
// magnification.
void ShaderSampleLevels(const ShaderSampleRequest& request, float width, float height, float depth, float out[4]);

// The register state of one run. Inputs are filled by the caller; outputs are
// read back through the program's declarations (type and index).
struct ShaderMachine {
  ShaderQuad v[16];        // inputs
  ShaderQuad t[8];         // pixel texture coordinates (models 1 and 2)
  ShaderQuad misc[2];      // vPos: the pixel's window x, y (whole numbers); vFace: x < 0 for back faces
  ShaderQuad rastout[3];   // oPos, oFog, oPts
  ShaderQuad attrout[2];   // oD0, oD1
  ShaderQuad o[12];        // oT0-7 (models 1, 2) or o0-o11 (model 3)
  ShaderQuad oC[4];
  ShaderQuad oDepth;
  ShaderQuad r[32];
  int32_t a0[4][4];        // address register: [component][lane]
  unsigned lanes = 0xF;    // lanes that run (a partial vertex batch or a quad at an edge)
  unsigned killed = 0;     // lanes discarded by texkill

  // The register of an output or input declaration, null for other types.
  ShaderQuad* Register(unsigned type, unsigned index);
  // The registers of a type (t for type 3) and their count; null for none.
  ShaderQuad* File(unsigned type, unsigned* count);
};

// Runs `program` over the machine's lanes. The program must have come from
// ShaderDecode. `sampler` may be null: texture reads then give (0, 0, 0, 1).
// False when the run was stopped after 1,048,576 executed instructions; the
// outputs are then incomplete and the caller discards the lanes.
bool ShaderRun(const ShaderProgram& program, ShaderMachine& machine, const ShaderConstants& constants,
               ShaderSampler* sampler);

// A pixel program lowered for the runs of one draw: every operand resolved
// once to the machine register it reads, constants fetched (swizzled and
// modified) once, since they stay the same for the whole draw, sampler types
// looked up. Taken: pixel programs of model 2 and up made of arithmetic,
// texture reads and texkill, without flow control, relative addressing or
// matrix instructions. A run gives the bits ShaderRun gives.
class ShaderPlan {
 public:
  // False, with nothing lowered, for a program it does not take. The machine
  // and the constants must outlive the plan and keep their place.
  bool Lower(const ShaderProgram& program, ShaderMachine& machine, const ShaderConstants& constants);
  // Runs the lowered program on the machine's lanes, as ShaderRun.
  bool Run(ShaderSampler* sampler);

  // Rows: the lowered program run on up to kRowQuads quads, each instruction
  // over all of them before the next, so that its dispatch is paid once per
  // row. Every register the program names has kRowQuads copies, one per quad,
  // the inputs copied from the machine at lowering. Offered only where no quad
  // can see what the one before it left: every temporary component the program
  // reads (or the caller reads from an output) is written earlier in the same
  // run. A 2D texld without bias or projection reads only the first two
  // coordinates. All four lanes of every quad run. Long rows: each step's
  // loops start and end (and mispredict their last turn) once a row, which
  // cost more at 32 quads than the row's registers falling out of L1 at 128.
  static constexpr unsigned kRowQuads = 128;
  bool Rows() const { return m_rows; }
  // Quad q's copy of machine register `reg`, null where a row keeps none: a
  // register the program does not name, or a temporary whose only use is a
  // whole move into another register, which then takes its writes.
  ShaderQuad* RowRegister(const ShaderQuad* reg, unsigned q);
  // The components of input register `reg` that a row run reads (0 when none).
  unsigned RowReads(const ShaderQuad* reg) const;
  // Runs quads 0..count-1 (count <= kRowQuads); killed[q] gets quad q's texkill lanes.
  // `steps` stops the run after that many of the row's steps (see RowReadSteps).
  void RunRow(unsigned count, ShaderSampler* sampler, unsigned killed[], size_t steps = SIZE_MAX);
  // How many of the row's steps, from the first, are texture reads, each of
  // one instruction of the program in its order: a row run stopped after them
  // leaves their texels in the row registers and does nothing else.
  size_t RowReadSteps() const;

 private:
  struct Operand {
    const ShaderQuad* reg = nullptr;
    uint8_t swizzle = kIdentitySwizzle;
    uint8_t modifier = SRCMOD_NONE;
    bool direct = true;  // read as it stands: no swizzle, no modifier
  };
  enum Kind : uint8_t { kArithmetic, kTexture, kKill };
  struct Step {
    const ShaderInstr* in = nullptr;
    ShaderQuad* dst = nullptr;  // null drops the write, as ShaderRun does
    Kind kind = kArithmetic;
    uint8_t samplerType = SAMPLER_2D;
    Operand src[4];
  };
  // A step's operands and destination over a row: quad q reads reg[q * step].
  struct RowOperand {
    const ShaderQuad* reg = nullptr;
    unsigned step = 0;  // 0 for constants, 1 for row registers
    uint8_t swizzle = kIdentitySwizzle;
    uint8_t modifier = SRCMOD_NONE;
    bool direct = true;
  };
  struct RowStep {
    const ShaderInstr* in = nullptr;
    ShaderQuad* dst = nullptr;
    Kind kind = kArithmetic;
    uint8_t samplerType = SAMPLER_2D;
    bool componentwise = false;  // runs one written component at a time
    // The components' order (two bits each, first in the lowest): a step that
    // reads its destination through other components (mad r4.xyz, r4.x, ...)
    // writes those last.
    uint8_t order = 0xE4;
    bool pairNext = false;       // runs together with the next step (see LowerRows)
    bool pairDead = false;       // a pair's first result, where both write, is read by nothing: not stored
    // A dp3 of a register with itself, an rsq of that sum and a mul by it
    // (a normalisation) run together, quad by quad (see LowerRows).
    bool normaliseNext = false;
    // mad, rcp, mul and mad (a light's falloff scaling a term, the term made
    // a colour), with a dp3 before them where there is one: run together,
    // quad by quad (see LowerRows). How many steps from this one, or 0.
    uint8_t cascade = 0;
    // A plain read whose u and v are addend[0] + addend[1]: the add that
    // came before it, whose result the read overwrites (see LowerRows).
    bool fusedAdd = false;
    // A plain read whose u, v and slopes are those the plain read before it
    // left in the requests: only the sampler changes (see LowerRows).
    bool sameCoordinates = false;
    RowOperand src[4];
    RowOperand addend[2];
  };
  bool LowerRows();
  ShaderMachine* m_machine = nullptr;
  const ShaderProgram* m_program = nullptr;
  std::vector<Step> m_steps;
  std::vector<ShaderQuad> m_constants;  // the operands fetched at lowering
  bool m_rows = false;
  std::vector<const ShaderQuad*> m_rowOf;  // the machine register of each row slot
  std::vector<unsigned> m_rowReads;        // the components read from each slot
  // Slots one quad longer than a row: the same quad of every slot would
  // otherwise fall into one set of the L1 cache.
  static constexpr unsigned kRowSlot = kRowQuads + 1;
  std::vector<ShaderQuad> m_row;           // slot s, quad q at [s * kRowSlot + q]
  std::vector<RowStep> m_rowSteps;
  // The requests of a row's reads: kRowQuads for plain reads, of which only
  // the sampler, u, v and slopes change from one read to the next (the rest
  // keeps the values a request starts with), then kRowQuads for the others,
  // every field set per read. On the heap: a plan lives on the drawing stack.
  std::vector<ShaderSampleRequest> m_requests;
  unsigned m_plainSampler = 0;  // the sampler every plain request names
  unsigned m_plainNamed = 0;    // ... of the first this many (rows fill it in as they need)
};

// The colour result k of a pixel shader (r0 in model 1, oC[k] after).
const ShaderQuad& ShaderColorResult(const ShaderProgram& program, const ShaderMachine& machine, unsigned k);

// The address-register value a float gives: vs_1_1 mov to a0 rounds down, mova
// (model 2 and up) rounds to nearest with halves up. Kept in range for indexing.
int32_t ShaderAddressRound(float value, uint32_t version);

}  // namespace sh
