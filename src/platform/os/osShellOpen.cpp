// posix_spawnp of the opener; a detached thread reaps it so it leaves no
// zombie, and only then lets the next opener start.
#include "platform/os/osShellOpen.h"

#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace os {
namespace {

// Never destroyed: a reaper may still end its opener while the process exits.
struct OpenerState {
  std::mutex lock;
  std::condition_variable ended;
  std::string program = "xdg-open";
  bool running = false;
};

OpenerState& Opener() {
  static OpenerState* state = new OpenerState;
  return *state;
}

void MarkEnded() {
  OpenerState& state = Opener();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    state.running = false;
  }
  state.ended.notify_all();
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  return strncasecmp(text, prefix, strlen(prefix)) == 0;
}

// An address: the scheme, a host, and no blanks or control characters.
bool IsWebAddress(const char* target) {
  size_t skip;
  if (StartsWithNoCase(target, "http://"))
    skip = 7;
  else if (StartsWithNoCase(target, "https://"))
    skip = 8;
  else
    return false;
  if (!target[skip] || target[skip] == '/') return false;
  for (const char* p = target; *p; ++p)
    if ((unsigned char)*p <= ' ' || *p == 0x7F) return false;
  return true;
}

void* Reap(void* pid) {
  int status;
  waitpid(pid_t(intptr_t(pid)), &status, 0);
  MarkEnded();
  return nullptr;
}

}  // namespace

void SetShellOpener(const char* program) {
  OpenerState& state = Opener();
  std::lock_guard<std::mutex> hold(state.lock);
  state.program = program ? program : "xdg-open";
}

ShellOpenResult ShellOpen(const char* target) {
  if (!target || !target[0]) return ShellOpenResult::Refused;
  // Local files never reach the opener: it would run or show whatever a
  // script names on this machine.
  if (!IsWebAddress(target)) return ShellOpenResult::Refused;
  std::string argument = target;
  std::string opener;
  OpenerState& state = Opener();
  {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.running) return ShellOpenResult::Busy;
    state.running = true;
    opener = state.program;
  }
  char* argv[] = {opener.data(), argument.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0) {
    MarkEnded();
    return ShellOpenResult::NotStarted;
  }
  pthread_t reaper;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&reaper, &attr, &Reap, reinterpret_cast<void*>(intptr_t(pid))) != 0) {
    int status;
    waitpid(pid, &status, 0);  // no reaper thread: wait here rather than leave a zombie
    MarkEnded();
  }
  pthread_attr_destroy(&attr);
  return ShellOpenResult::Started;
}

void WaitForShellOpener() {
  OpenerState& state = Opener();
  std::unique_lock<std::mutex> hold(state.lock);
  state.ended.wait(hold, [&] { return !state.running; });
}

}  // namespace os
