// Stand-ins for the opener program, scripts in the scratch home.
// OpenerRecorder's writes its argument count and first argument to a file
// ("N|arg") and ends. HeldOpener's appends its argument and a line feed to a
// file and then waits for a line on a pipe that the test holds: the opener
// runs until the test releases it, so the test decides when it ends.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/os/osShellOpen.h"
#include "tests/support/TempHome.h"

inline std::string ReadOpenerFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct OpenerRecorder {
  explicit OpenerRecorder(const TempHome& home) : out(home.Root() / "opened") {
    script = home.Root() / "opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << out.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    os::SetShellOpener(script.c_str());
  }
  ~OpenerRecorder() {
    os::WaitForShellOpener();
    os::SetShellOpener(nullptr);
  }
  // What the opener wrote, once it has ended ("" when none was started).
  std::string Take() {
    os::WaitForShellOpener();
    std::string text = ReadOpenerFile(out);
    std::filesystem::remove(out);
    return text;
  }
  std::filesystem::path out, script;
};

struct HeldOpener {
  explicit HeldOpener(const TempHome& home) : out(home.Root() / "opened") {
    // Only the read end reaches the opener: closing the write end here ends
    // every opener still waiting.
    if (pipe2(m_pipe, O_CLOEXEC) != 0 || fcntl(m_pipe[0], F_SETFD, 0) != 0) m_pipe[0] = m_pipe[1] = -1;
    script = home.Root() / "held-opener";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << out.string() << "'\nread line < /dev/fd/"
                          << m_pipe[0] << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    os::SetShellOpener(script.c_str());
  }
  ~HeldOpener() {
    if (m_pipe[1] >= 0) close(m_pipe[1]);
    os::WaitForShellOpener();
    if (m_pipe[0] >= 0) close(m_pipe[0]);
    os::SetShellOpener(nullptr);
  }
  bool Ready() const { return m_pipe[0] >= 0; }
  // Lets the running opener end, and returns once it has.
  void Release() {
    if (m_pipe[1] >= 0) (void)!write(m_pipe[1], "\n", 1);
    os::WaitForShellOpener();
  }
  // The arguments of every opener that ran, one a line.
  std::string Opened() const { return ReadOpenerFile(out); }

  std::filesystem::path out, script;

 private:
  int m_pipe[2] = {-1, -1};
};
