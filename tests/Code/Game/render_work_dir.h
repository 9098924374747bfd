// A working folder the application's render set-up starts in, shared by the
// render set-up tests and the frame benchmark: config.xml with the display
// size, the game's effect archive (the kit's globals effect and any others
// asked for, compiled from the tree's sources), a "Main" overlay holding the
// three fallback materials and any others asked for, and effects written
// loose where the game opens them ("effects/binaries/win32/<stem>.fxb").
// The folder lies in a fresh home and is the current one for the object's
// life. A failed step leaves its message in Error() and skips the rest.
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tools/effecttool/EffectBlobWriter.h"
#include "tools/effecttool/EffectCompiler.h"
#include "tools/fragmentwriter/FragmentWriter.h"
#include "tools/overlaywriter/OverlayWriter.h"

struct RenderWorkOptions {
  // Tree paths of effect sources; each becomes an archive member named by its stem.
  std::vector<std::string> archiveEffects;
  // Tree paths of effect sources written loose.
  std::vector<std::string> looseEffects;
  // Materials beside the fallback ones in "Main".
  std::vector<fragmentwriter::Material> materials;
};

// An effect source of the tree (path from the tree's root) compiled into
// parts; false with the message in *error when it cannot be read or built.
inline bool CompileTreeEffect(const std::string& path, EffectBlobParts& parts,
                              std::vector<std::vector<uint8_t>>* shaders, std::string* error) {
  std::ifstream in(std::string(KIT_SOURCE_DIR) + "/" + path);
  const std::string source((std::istreambuf_iterator<char>(in)), {});
  if (source.empty()) {
    *error = path + ": cannot read";
    return false;
  }
  return CompileEffect(std::filesystem::path(path).filename().string(), source, parts, *error, shaders);
}

class RenderWorkDir {
 public:
  RenderWorkDir(int width, int height, const RenderWorkOptions& options = {}) {
    m_previous = std::filesystem::current_path();
    m_dir = m_home.MakeFolder("work");
    std::filesystem::current_path(m_dir);
    std::ofstream("config.xml") << "<config><display width=\"" << width << "\" height=\"" << height
                                << "\"/></config>";
    WriteArchive(options.archiveEffects) && WriteLoose(options.looseEffects) && WriteMaterials(options.materials);
  }
  ~RenderWorkDir() { std::filesystem::current_path(m_previous); }
  RenderWorkDir(const RenderWorkDir&) = delete;
  RenderWorkDir& operator=(const RenderWorkDir&) = delete;

  // "" when every file was written.
  const std::string& Error() const { return m_error; }
  const std::filesystem::path& Folder() const { return m_dir; }

 private:
  static bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
  }
  bool WriteArchive(const std::vector<std::string>& extra) {
    std::vector<std::vector<uint8_t>> shaders;
    std::vector<EffectArchiveMember> members;
    std::vector<std::string> paths = {"src/core/fFragment/GlobalInclude.fx"};
    paths.insert(paths.end(), extra.begin(), extra.end());
    for (const std::string& path : paths) {
      EffectBlobParts parts;
      if (!CompileTreeEffect(path, parts, &shaders, &m_error)) return false;
      members.push_back({std::filesystem::path(path).stem().string(), WriteEffectBlob(parts)});
    }
    if (WriteFile("_Win32/effectsbinary/effects.arc", WriteEffectArchive(shaders, members))) return true;
    m_error = "cannot write the effect archive";
    return false;
  }
  bool WriteLoose(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
      EffectBlobParts parts;
      if (!CompileTreeEffect(path, parts, nullptr, &m_error)) return false;
      const std::string stem = std::filesystem::path(path).stem().string();
      if (!WriteFile("effects/binaries/win32/" + stem + ".fxb", WriteEffectBlob(parts))) {
        m_error = "cannot write " + stem + ".fxb";
        return false;
      }
    }
    return true;
  }
  bool WriteMaterials(const std::vector<fragmentwriter::Material>& extra) {
    std::vector<fragmentwriter::Material> materials;
    for (const char* name : {"NULL", "UNLOADED", "BADEFFECT"}) {
      fragmentwriter::Material m;
      m.name = name;
      m.effect = "fallback";
      m.materialName = name;
      materials.push_back(m);
    }
    materials.insert(materials.end(), extra.begin(), extra.end());
    std::filesystem::create_directories("_Win32");
    return overlaywriter::Write(fragmentwriter::RenderOverlay({}, materials), "_Win32/main", &m_error);
  }

  TempHome m_home;
  std::filesystem::path m_dir, m_previous;
  std::string m_error;
};
