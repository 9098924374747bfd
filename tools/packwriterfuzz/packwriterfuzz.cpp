// libFuzzer target of the pack writer's readers. The first byte chooses:
// even, the rest is a manifest, parsed and, when it parses, built against a
// folder holding a small PNG, a WAV and a script (so that every kind's
// checks run on arbitrary numbers) and laid out by the overlay writer; odd,
// the rest is a WAV file for the importer; 0xF0, the rest is a glTF text
// read as a landscape (buffers as data URIs) and written; 0xF1, a glTF text
// read as a model set (skin, parts, cloth) and written.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9Test.h"
#include "tools/gltfimport/GltfImport.h"
#include "tools/gltflandscape/GltfLandscape.h"
#include "tools/packwriter/Pack.h"

namespace fs = std::filesystem;

namespace {

const std::string& Folder() {
  static std::string folder;
  if (!folder.empty()) return folder;
  const fs::path dir = fs::temp_directory_path() / ("packwriterfuzz_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<uint8_t> rgba(8 * 4 * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t((i % 4 == 3 && (i / 4) % 3 == 0) ? 0 : 255);
  d3d9WritePNG((dir / "a.png").c_str(), rgba.data(), 8, 4);
  const char wav[] =
      "RIFF\x2C\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xAC\0\0\x02\0\x10\0data\x08\0\0\0\x01\x80\xFF\x7F\0\0\x10\0";
  std::ofstream(dir / "a.wav", std::ios::binary).write(wav, sizeof wav - 1);
  std::ofstream(dir / "a.lua") << "Quillmoor = {}\n";
  folder = dir.string();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* rest = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    packwriter::WavSound sound;
    std::string why;
    if (packwriter::ParseWav(rest, n, sound, &why) && sound.pcm.size() != size_t(sound.frames) * sound.channels * 2)
      __builtin_trap();  // a sound whose samples do not match its frames
    return 0;
  }
  if (data[0] == 0xF0) {
    const std::string path = Folder() + "/fuzz.gltf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(rest), std::streamsize(n));
    landscapewriter::Landscape l;
    std::string why;
    if (gltflandscape::ReadLandscape(path, l, &why)) landscapewriter::Write(l);
    return 0;
  }
  if (data[0] == 0xF1) {
    const std::string path = Folder() + "/fuzz.gltf";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(rest), std::streamsize(n));
    modelsetwriter::ModelSet set;
    std::string why;
    if (gltfimport::ImportModelSet(path, "fuzz", set, &why)) modelsetwriter::Write(set);
    return 0;
  }
  packwriter::Manifest manifest;
  std::string error;
  if (!packwriter::ParseManifest(std::string(reinterpret_cast<const char*>(rest), n), "fuzz.pack", manifest, &error))
    return 0;
  overlaywriter::Overlay overlay;
  if (!packwriter::BuildPack(manifest, Folder(), overlay, &error)) return 0;
  std::vector<overlaywriter::OutFile> files;
  overlaywriter::Build(overlay, files, &error);
  return 0;
}
