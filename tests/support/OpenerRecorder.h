// A recording stand-in for the opener program: a script in the scratch home
// that writes its argument count and first argument to a file ("N|arg").
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os/osShellOpen.h"
#include "tests/support/TempHome.h"

struct OpenerRecorder {
  explicit OpenerRecorder(const TempHome& home) : out(home.Root() / "opened") {
    script = home.Root() / "opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << ".tmp' && mv '"
                          << out.string() << ".tmp' '" << out.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    os::SetShellOpener(script.c_str());
  }
  ~OpenerRecorder() { os::SetShellOpener(nullptr); }
  std::string Take() {
    for (int i = 0; i < 1000 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return text;
  }
  std::filesystem::path out, script;
};

