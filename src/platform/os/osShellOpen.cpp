// posix_spawnp of the opener; a detached thread reaps it so it leaves no zombie.
#include "platform/os/osShellOpen.h"

#include <pthread.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

extern char** environ;

namespace os {
namespace {

std::mutex g_openerLock;
std::string g_opener = "xdg-open";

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
  return nullptr;
}

}  // namespace

void SetShellOpener(const char* program) {
  std::lock_guard<std::mutex> hold(g_openerLock);
  g_opener = program ? program : "xdg-open";
}

ShellOpenResult ShellOpen(const char* target) {
  if (!target || !target[0]) return ShellOpenResult::Refused;
  // Local files never reach the opener: it would run or show whatever a
  // script names on this machine.
  if (!IsWebAddress(target)) return ShellOpenResult::Refused;
  std::string argument = target;
  std::string opener;
  {
    std::lock_guard<std::mutex> hold(g_openerLock);
    opener = g_opener;
  }
  char* argv[] = {opener.data(), argument.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ) != 0)
    return ShellOpenResult::NotStarted;
  pthread_t reaper;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (pthread_create(&reaper, &attr, &Reap, reinterpret_cast<void*>(intptr_t(pid))) != 0) {
    int status;
    waitpid(pid, &status, 0);  // no reaper thread: wait here rather than leave a zombie
  }
  pthread_attr_destroy(&attr);
  return ShellOpenResult::Started;
}

}  // namespace os
