// The definitions writer over the client's own name checks and atomic write.
#include "tools/achievementwriter/AchievementWriter.h"

#include <set>

#include "platform/os/osAtomicWrite.h"
#include "platform/steam/steamFiles.h"

bool WriteAchievementDefinitions(const std::string& path, const std::vector<std::string>& names, std::string* error) {
  std::set<std::string> seen;
  if (names.size() > steam::kMaxNames) {
    *error = "more than " + std::to_string(steam::kMaxNames) + " names";
    return false;
  }
  for (const std::string& name : names) {
    if (!steam::IsValidApiName(name.c_str(), name.size())) {
      *error = "\"" + name + "\" is not an API name (letters, digits and '_', 1 to 127 characters)";
      return false;
    }
    if (!seen.insert(name).second) {
      *error = "\"" + name + "\" is repeated";
      return false;
    }
  }
  if (!os::WriteFileAtomically(path, steam::FormatNameList(names))) {
    *error = path + ": cannot be written";
    return false;
  }
  return true;
}
