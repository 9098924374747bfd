// achievementwriter FILE NAME...: writes the game's achievement definitions
// (normally "steam_achievements.txt" beside the game's data); with no names
// on the command line they are read from standard input, one a line.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/achievementwriter/AchievementWriter.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: achievementwriter FILE [NAME...]   (names from standard input when none)\n");
    return 2;
  }
  std::vector<std::string> names(argv + 2, argv + argc);
  if (argc == 2) {
    std::string line;
    while (std::getline(std::cin, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) names.push_back(line);
    }
  }
  std::string error;
  if (!WriteAchievementDefinitions(argv[1], names, &error)) {
    fprintf(stderr, "achievementwriter: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
