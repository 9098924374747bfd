// The Texture resource type and its loader (see the header). A header is
// checked before anything is made: a kind other than 2D or cube, no levels,
// or a pixel stream shorter than the levels it declares fails the request
// with a report and leaves no texture behind.
#include "core/fFragment/fTextureResource.h"

#include <cstdio>
#include <cstring>

#include "core/device/f3dDevice.h"
#include "core/device/f3dFormat.h"
#include "core/device/f3dSurface.h"
#include "core/fres/fResKitTypes.h"
#include "core/fres/fResOverlayFinalise.h"
#include "core/fres/fResRecordReader.h"
#include "core/runtime/fMemory.h"
#include "core/runtime/fMemoryManager.h"
#include "core/runtime/fReport.h"
#include "core/runtime/fString.h"

namespace {

constexpr uint32_t kFormatBcFirst = 97, kFormatBcLast = 105;  // BC_DXT1 .. BC_DXN
constexpr uint32_t kMaxFaces = 6, kMaxLevels = 15;

f3dDevice* g_device = nullptr;
fTextureDetailPolicy g_policy = nullptr;
void* g_policyContext = nullptr;
constexpr uint32_t kDefaultDetail = 0;

void ReportTexture(const char* name, const char* what) {
  char text[256];
  std::snprintf(text, sizeof text, "Texture %s: %s", name ? name : "", what);
  fERROR("fFragment", "%s", text);
}

// Drops the texture the header holds.
void ReleaseHeaderTexture(fTextureResource* header) {
  if (f3dTexture* t = header->texture.Get()) {
    header->texture = nullptr;
    t->Release();
  }
}

class TextureLoader final : public fResDataLoader {
 public:
  TextureLoader(fTextureResource* header, uint32_t detail, const char* name) : m_header(header), m_detail(detail) {
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
  }
  ~TextureLoader() override { UnlockAll(); }

  // PrepareRequest: checks the header against the stream's size, so a short
  // stream makes no texture, and creates the texture. The first entry is the
  // texture's one block: a later one, whatever its id, would drop what the
  // first made, so it is left out.
  bool PrepareRequest(uint32_t size, uint32_t value) override {
    if (AfterFirstEntry(value)) return Fail(TempFormat("a second block (0x%X) is left out", value));
    // The header must lie whole inside its block before a field is read.
    const fResRecordReader reader = Reader(m_header);
    if (!reader.Record<fTextureResource>())
      return Fail(TempFormat("the header does not fit its block (%s)", reader.Why()));
    // The texture word is this loader's alone: what the file stored there is
    // never a texture, so it is cleared, not released, before anything can fail.
    m_header->texture = nullptr;
    m_ownsWord = true;
    const uint32_t levels = m_header->LevelCount(), kind = m_header->Kind();
    if (levels == 0) return Fail("the header declares no levels");
    if (kind != kF3dTextureKind2D && kind != kF3dTextureKindCube) return Fail("the header's kind is not 2D or cube");
    if (const uint64_t needed = StreamBytes(); needed > size)
      return Fail(TempFormat("the pixel stream holds %u bytes of the %llu its levels need", size,
                             static_cast<unsigned long long>(needed)));
    if (!g_device) return Fail("no device to create textures on");
    m_drop = m_detail < levels - 1 ? m_detail : levels - 1;
    const uint32_t code = m_header->FormatCode();
    const uint32_t minimum = code >= kFormatBcFirst && code <= kFormatBcLast ? 4 : 1;
    const uint32_t width = m_header->width, height = kind == kF3dTextureKindCube ? width : m_header->height;
    const uint32_t smaller = width < height ? width : height;
    while (m_drop > 0 && (smaller >> m_drop) < minimum) --m_drop;
    const uint32_t w = (width >> m_drop) ? width >> m_drop : 1, h = (height >> m_drop) ? height >> m_drop : 1;
    // A texture may outlive its overlay's part heap (a material's effect
    // holds it), so it comes from the default heap.
    fMemoryManager* memory = GetMemoryManager();
    MemPushHeap(memory ? memory->DefaultHeap() : MemCurrentHeap());
    f3dTexture* t = kind == kF3dTextureKindCube ? g_device->CreateCubeTexture(code, w, levels - m_drop, 0)
                                                : g_device->CreateTexture(code, w, h, levels - m_drop, 0);
    MemPopHeap();
    if (!t) return Fail("the texture cannot be created");
    m_header->texture = t;
    if (!t->CreateDeviceObject()) {
      ReleaseHeaderTexture(m_header);
      return Fail("the device texture cannot be created");
    }
    return true;
  }

  // ReadBlock: streams every level face; the dropped ones are skipped.
  bool ReadEntry(fResEntryStream& stream, uint32_t size, uint32_t) override {
    f3dTexture* t = m_header->texture.Get();
    if (!t) return Fail("no texture to read levels into");
    const uint32_t levels = m_header->LevelCount(), faces = t->Faces();
    const uint32_t code = m_header->FormatCode();
    const uint32_t width = m_header->width;
    const uint32_t height = m_header->Kind() == kF3dTextureKindCube ? width : m_header->height;
    const uint64_t needed = StreamBytes();
    if (needed > size) {
      ReleaseHeaderTexture(m_header);
      return Fail(TempFormat("the pixel stream holds %u bytes of the %llu its levels need", size,
                             static_cast<unsigned long long>(needed)));
    }
    const f3dFormatInfo& info = f3dGetFormatInfo(code);
    bool ok = true;
    for (uint32_t k = 0; k < levels; ++k) {
      const uint32_t blocksWide = ((width >> k) >> info.blockWidthShift) ? (width >> k) >> info.blockWidthShift : 1;
      const uint32_t rows = ((height >> k) >> info.blockHeightShift) ? (height >> k) >> info.blockHeightShift : 1;
      const uint32_t rowBytes = info.bytesPerBlock * blocksWide > 4 ? info.bytesPerBlock * blocksWide : 4;
      const uint32_t faceBytes = rows * rowBytes;
      for (uint32_t f = 0; f < faces; ++f) {
        if (k < m_drop) {
          if (!stream.Skip(faceBytes)) return StreamFailed();
          continue;
        }
        f3dSurface* s = t->GetSurface(f, k - m_drop);
        f3dLockResult lock = s ? s->Lock(nullptr, 3) : f3dLockResult{0, nullptr};
        if (!lock.data) {
          if (s) s->Release();
          if (!stream.Skip(faceBytes)) return StreamFailed();
          ok = false;
          continue;
        }
        m_locked[f][k - m_drop] = s;
        auto* to = static_cast<uint8_t*>(lock.data);
        const uint32_t p = lock.pitch;
        if (p == rowBytes) {
          if (!stream.Read(to, faceBytes)) return StreamFailed();
        } else {
          const uint32_t take = p < rowBytes ? p : rowBytes;
          for (uint32_t r = 0; r < rows; ++r, to += p)
            if (!stream.Read(to, take) || (rowBytes > take && !stream.Skip(rowBytes - take))) return StreamFailed();
        }
      }
    }
    // Bytes past the levels belong to no level.
    if (size > needed && !stream.Skip(uint32_t(size - needed))) return StreamFailed();
    if (!ok) ReportTexture(m_name, "a level could not be locked; it was skipped");
    return ok;
  }

  // ReleaseBlock: the levels read will not be built. A header this loader
  // refused, or a texture already built, is not touched.
  void ReleaseBlock(uint32_t) override {
    UnlockAll();
    if (m_ownsWord) ReleaseHeaderTexture(m_header);
  }
  bool LoadsWithout(uint32_t value) override { return AfterFirstEntry(value); }
  // FinaliseRequest and FinaliseBlock: every surface unlocked and dropped;
  // the texture is the built entry's from here.
  void BuildWithMembers(uint32_t value, fResMember*, uint32_t) override { Build(value); }
  void Build(uint32_t) override {
    UnlockAll();
    m_ownsWord = false;
  }
  // ReleaseData: the texture goes, the header's word is cleared. Told once
  // for the built block: at unload by a fresh loader, or by this one when
  // the part fails or a later entry gives the texture up.
  void ReleaseEntry(uint32_t) override {
    UnlockAll();
    ReleaseHeaderTexture(m_header);
  }

 private:
  // Every level face of the header, as the stream stores them.
  uint64_t StreamBytes() const {
    const uint32_t faces = m_header->Kind() == kF3dTextureKindCube ? 6 : 1, width = m_header->width;
    const uint32_t height = m_header->Kind() == kF3dTextureKindCube ? width : m_header->height;
    uint64_t needed = 0;
    for (uint32_t k = 0; k < m_header->LevelCount(); ++k)
      needed += faces * TextureLevelFaceBytes(m_header->FormatCode(), width, height, k);
    return needed;
  }
  bool Fail(const char* what) {
    ReportTexture(m_name, what);
    return false;
  }
  bool StreamFailed() {
    UnlockAll();
    ReleaseHeaderTexture(m_header);
    return Fail("the pixel stream cannot be read");
  }
  // Drops both the lookup's reference and the one kept since the read.
  void UnlockAll() {
    for (auto& face : m_locked)
      for (f3dSurface*& s : face)
        if (s) {
          s->Unlock();
          s->Release();
          s = nullptr;
        }
  }

  fTextureResource* m_header;
  uint32_t m_detail;
  uint32_t m_drop = 0;
  bool m_ownsWord = false;  // the header passed its check and its texture is this loader's, not yet built
  f3dSurface* m_locked[kMaxFaces][kMaxLevels + 1] = {};
  char m_name[64];
};

class TextureResourceType final : public fResType {
 public:
  using fResType::fResType;
  bool BuildsResources() const override { return true; }
  void ClaimRanges(const fResRecordReader&, fResClaims& out) const override { out.Record(sizeof(fTextureResource)); }

  void* CreateResourceObjectInContext(const char* name, void* data) override {
    if (!data) return nullptr;
    if (g_policy && (!name || m_lastName != fString(name))) {
      m_lastName = name ? name : "";
      m_detail = g_policy(g_policyContext, name ? name : "", kDefaultDetail);
    }
    return new TextureLoader(static_cast<fTextureResource*>(data), m_detail, name);
  }
  void ListMemberNames(fResMemberTextList& out) override {
    const char* names[] = {"Width", "Height", "Format", "Levels"};
    for (uint32_t i = 0; i < 4; ++i) out.Item(i) = names[i];
  }
  void ListMemberValues(fResMemberTextList& out, void* data) override {
    if (!data) return;
    const auto* h = static_cast<const fTextureResource*>(data);
    out.Item(0) = TempFormat("%i", int(h->width));
    out.Item(1) = TempFormat("%i", int(h->height));
    out.Item(2) = f3dFormatName(h->FormatCode());
    out.Item(3) = TempFormat("%i", int(h->LevelCount()));
  }
  bool GetMemoryUsage(fResMemoryUsage& out, void* data) override {
    const auto* h = static_cast<const fTextureResource*>(data);
    const f3dTexture* t = h ? h->texture.Get() : nullptr;
    out.first = t ? t->ByteSize() : 0;
    out.second = sizeof(fTextureResource);
    return true;
  }

  uint32_t m_detail = kDefaultDetail;
  fString m_lastName;
};

fResType* MakeTextureType(const fResTypeDescriptor& d) {
  return new TextureResourceType(d.tag, d.name, d.version, d.extension);
}

}  // namespace

bool RegisterTextureType(f3dDevice* device) {
  g_device = device;
  return fResKitTypeStart(kResTypeTexture, &MakeTextureType) != nullptr;
}

void UnregisterTextureType() {
  fResKitTypeStop(kResTypeTexture);
  if (!fResKitTypeGet(kResTypeTexture)) g_device = nullptr;
}

fResType* TextureType() { return fResKitTypeGet(kResTypeTexture); }

fTextureResource* LoadedTexture(const void* data) {
  const fResType* type = TextureType();
  fResSpan header;
  if (!type || !fResRecordReader::Loaded(data).Target(data, sizeof(fTextureResource), &header, type)) return nullptr;
  return static_cast<fTextureResource*>(const_cast<void*>(data));
}

void SetTextureDetailPolicy(fTextureDetailPolicy policy, void* context) {
  g_policy = policy;
  g_policyContext = context;
}

uint64_t TextureLevelFaceBytes(uint32_t format, uint32_t width, uint32_t height, uint32_t level) {
  const f3dFormatInfo& info = f3dGetFormatInfo(format);
  const uint32_t w = level < 32 ? width >> level : 0, h = level < 32 ? height >> level : 0;
  const uint64_t blocksWide = (w >> info.blockWidthShift) ? (w >> info.blockWidthShift) : 1;
  const uint64_t rows = (h >> info.blockHeightShift) ? (h >> info.blockHeightShift) : 1;
  const uint64_t rowBytes = info.bytesPerBlock * blocksWide > 4 ? info.bytesPerBlock * blocksWide : 4;
  return rows * rowBytes;
}
