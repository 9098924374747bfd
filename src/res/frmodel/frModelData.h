// Model sets: the "modelSet2" resource (a set header, a name/declaration
// block, a main block of model records and one block per vertex stream) and
// the "model2" symbols that resolve to single models inside it. The main block
// is fixed up in place: stored counts and present-flags become addresses.
// Every count, index and range of a set is checked against its blocks before
// any address is written; a set that fails is reported and left unbound.
#pragma once
#include <cstdint>
#include <cstring>

#include "core/runtime/fName.h"
#include "core/runtime/fPtr32.h"

class f3dDevice;
class f3dIndexBuffer;
class f3dVertexBuffer;
class f3dVertexDeclaration;
struct frAnimHierarchyData;
struct frModelVertexLayout;
struct frModelSoftFormat;
struct PackedGeometryBlock;
struct frModelData;

struct frModelSetData {
  uint16_t unread0;
  uint16_t instanceCount;  // live instances made from any model of the set
  uint16_t streamCount;
  uint16_t modelCount;
  uint16_t nameCount;
  uint16_t declarationCount;
  fPtr32<uint8_t> main;  // block 1: the prefix, then the file bytes
  fPtr32<struct frModelStream> streams;
  fPtr32<frModelData> models;

  // The prefix of block 1: name handles, then declaration words. The words
  // follow the 2-byte handles, at 2 mod 4 after an odd name count, so each is
  // read and written as a copy.
  fName* Names() const { return reinterpret_cast<fName*>(main.Get()); }
  f3dVertexDeclaration* Declaration(uint32_t d) const {
    uint32_t word;
    std::memcpy(&word, DeclarationWord(d), 4);
    return static_cast<f3dVertexDeclaration*>(fAddressOf(word));
  }
  void SetDeclaration(uint32_t d, f3dVertexDeclaration* declaration) const {
    const uint32_t word = fAddressWord(declaration);
    std::memcpy(DeclarationWord(d), &word, 4);
  }
  uint8_t* DeclarationWord(uint32_t d) const { return main.Get() + 2u * nameCount + 4u * d; }
};
static_assert(sizeof(frModelSetData) == 24, "model set header");

struct frModelStream {
  uint32_t cpuBytes;
  fPtr32<uint8_t> cpu;
  uint32_t indexBytes;
  fPtr32<f3dIndexBuffer> indices;
  uint32_t unread16;
  uint32_t vertexBytes;
  fPtr32<f3dVertexBuffer> vertices;
  uint32_t unread28;
};
static_assert(sizeof(frModelStream) == 32, "model stream record");

struct frModelMaterialSlot {
  uint16_t name;  // a name index in the file, the handle after fix-up
  int8_t depthBias;
  uint8_t alternativesEnd;  // bits 0-6; bit 7 not read
};
static_assert(sizeof(frModelMaterialSlot) == 4, "material slot");

constexpr uint16_t kModelLodLoaded = 0x8000;

struct frModelLod {
  uint32_t unread0;
  uint16_t stream;  // bits 0-14 the stream; bit 15 set while its data is loaded
  uint16_t boneCount;
  uint16_t partFirst, partEnd;
  uint16_t softFirst, softEnd;
};
static_assert(sizeof(frModelLod) == 16, "model LOD record");

struct frModelDrawEntry {
  uint16_t materialSlot;
  uint16_t part;
};
static_assert(sizeof(frModelDrawEntry) == 4, "draw entry");

constexpr uint32_t kModelNoBoneTable = 0xFFFFFFFFu;

struct frModelPart {
  fPtr32<frModelStream> stream;           // a stream index in the file
  fPtr32<frModelVertexLayout> layout;     // a declaration index in the file
  uint32_t indexCount;
  uint32_t vertexCount;
  uint32_t batchTable;       // offset in the stream's main-memory copy
  uint32_t skinSource;       // CPU-skinned parts: the stored vertices, offset in the copy
  uint32_t boneTable;        // offset in the copy, kModelNoBoneTable when none
  uint32_t indexOffset;      // bytes into the stream's index buffer
  uint32_t vertexOffset;     // bytes into its vertex buffer
  uint32_t skinVertexOffset; // stored skinning vertices, bytes into the vertex buffer
  uint16_t followBone;
  uint16_t batchCount;
  uint16_t rangeCount;  // skinning ranges (frModelSkinRange) at rangeTable
  uint16_t lodMask;
  uint16_t flags;  // bits 0-1 mode, 2-3 tangents, 4 colour, 5 strips, 6 batch visibility, 8 six orders
  uint16_t packedInfluences;  // non-zero: four influences on every vertex, else runCounts
  uint32_t rangeTable;        // offset in the copy
  uint16_t runCounts[4];      // vertices with 1, 2, 3 and 4 influences, in that order

  uint32_t Mode() const { return flags & 3u; }
  uint32_t Tangents() const { return (flags >> 2) & 3u; }
};
static_assert(sizeof(frModelPart) == 64, "model part record");

struct frModelBatch {
  uint32_t end;
  uint16_t visibilityFlag;
  uint16_t boneBase;
};
static_assert(sizeof(frModelBatch) == 8, "batch record");

// A cloth part. Offsets count from the start of its stream's main-memory
// copy; the records they name are declared in frModelCloth.h.
struct frModelSoftPart {
  fPtr32<frModelStream> stream;      // a stream index in the file
  fPtr32<frModelSoftFormat> format;  // a declaration index in the file
  uint16_t lodMask;
  uint8_t unread10[6];
  uint32_t outputCount;
  uint16_t animatedCount, simulatedCount;  // the simulated particles follow the animated ones
  uint32_t groupedCount[2];  // constraints of sets 0 and 1 solved eight at a time
  uint32_t constraintCount[2];
  uint32_t indexCount;  // drawn as a triangle list over its outputCount vertices
  uint32_t edgeCount;
  uint32_t indexOffset;   // bytes into its stream's index buffer
  uint32_t vertexOffset;  // its attributes, bytes into the stream's vertex buffer
  uint32_t outputOffset, particleOffset, freeWeightOffset, collisionWeightOffset, constraintOffset, edgeOffset;
  float stiffness[2];
  float dampingBase, response, windResponse;
  uint16_t iterations;
  uint8_t flags;  // bit 0: constraints only pull
  uint8_t unread103;
};
static_assert(sizeof(frModelSoftPart) == 104, "soft part record");

struct frModelData {
  fPtr32<frModelSetData> set;
  uint8_t unread4[24];
  float centre[3];
  float radius;
  uint16_t materialCount;
  uint16_t lodCount;
  uint16_t drawEntryCount;
  uint16_t partCount;
  uint16_t softPartCount;
  uint16_t capsuleCount;
  uint16_t sphereCount;
  uint16_t unread58;
  uint32_t symbolWord;
  fPtr32<frModelMaterialSlot> materials;
  fPtr32<uint8_t> alternatives;
  fPtr32<frModelLod> lods;
  fPtr32<frModelDrawEntry> drawEntries;
  fPtr32<frModelPart> parts;
  fPtr32<frModelSoftPart> softParts;
  fPtr32<uint8_t> capsules;  // 36 bytes each
  fPtr32<uint8_t> spheres;   // 20 bytes each
  fPtr32<frAnimHierarchyData> skeleton;
  fPtr32<PackedGeometryBlock> geometry;
};
static_assert(sizeof(frModelData) == 104, "model record");

// Soft-part format record: one per distinct declaration, kept for the run.
struct frModelSoftFormat {
  f3dVertexDeclaration* declaration;  // one reference
  uint32_t serial;
};

// Module start and stop: the two resource types, the device, one user of the
// job system. Stop empties both format caches.
void frModelInit(f3dDevice* device);
void frModelShutdown();
f3dDevice* frModelDevice();
// True while the set's main block is fixed up (its load record marks block 1
// built); until then its run-time words hold whatever the file stored.
bool frModelSetLoaded(const frModelSetData* set);

// The soft-part format of a declaration, made with the next serial when new;
// null when memory runs out.
frModelSoftFormat* frModelFindSoftFormat(f3dVertexDeclaration* declaration);
uint32_t frModelSoftFormatCount();

// Tells the model-data listeners that a skeleton goes, then frees the remaps
// cached on it.
void NotifyModelDataReleased(frAnimHierarchyData* skeleton);
