// Readers of the local Steam client's files.
#include "platform/steam/steamFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace steam {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string LineError(size_t line, const char* what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

bool IsValidApiName(const char* text, size_t length) {
  if (!text || length == 0 || length > kMaxApiNameLength) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool ParseNameList(const char* text, size_t size, std::vector<std::string>* names, std::string* error) {
  names->clear();
  if (size > kMaxNameListBytes) {
    *error = "more than " + std::to_string(kMaxNameListBytes) + " bytes";
    return false;
  }
  std::set<std::string> seen;
  size_t line = 0;
  for (size_t at = 0; at < size;) {
    ++line;
    size_t end = at;
    while (end < size && text[end] != '\n') ++end;
    size_t first = at, last = end;
    while (first < last && IsSpace(text[first])) ++first;
    while (last > first && IsSpace(text[last - 1])) --last;
    at = end + 1;
    if (first == last) continue;
    if (last - first > kMaxApiNameLength) {
      *error = LineError(line, "name longer than 127 characters");
      return false;
    }
    if (!IsValidApiName(text + first, last - first)) {
      *error = LineError(line, "a name holds only letters, digits and '_'");
      return false;
    }
    std::string name(text + first, last - first);
    if (!seen.insert(name).second) {
      *error = LineError(line, "name repeated");
      return false;
    }
    if (names->size() == kMaxNames) {
      *error = LineError(line, "more than 10000 names");
      return false;
    }
    names->push_back(std::move(name));
  }
  return true;
}

std::string FormatNameList(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

bool ParseAppId(const char* text, size_t size, uint32_t* appId, std::string* error) {
  size_t first = 0, last = size;
  while (first < last && (IsSpace(text[first]) || text[first] == '\n')) ++first;
  while (last > first && (IsSpace(text[last - 1]) || text[last - 1] == '\n')) --last;
  if (first == last) {
    *error = "no app id";
    return false;
  }
  uint64_t value = 0;
  for (size_t i = first; i < last; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      *error = "the app id is not a decimal number";
      return false;
    }
    value = value * 10 + uint64_t(text[i] - '0');
    if (value > 0xFFFFFFFFull) {
      *error = "the app id does not fit 32 bits";
      return false;
    }
  }
  *appId = uint32_t(value);
  return true;
}

bool ReadSmallFile(const std::string& path, std::string* text, bool* missing, std::string* error) {
  text->clear();
  *missing = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *missing = errno == ENOENT;
    *error = path + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    *error = path + ": not a regular file";
    return false;
  }
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    if (text->size() + size_t(n) > kMaxNameListBytes) {
      *error = path + ": more than " + std::to_string(kMaxNameListBytes) + " bytes";
      close(fd);
      return false;
    }
    text->append(chunk, size_t(n));
  }
  close(fd);
  return true;
}

}  // namespace steam
