// Writes the achievement definitions file the local Steam client reads: the
// API names in the order given, one a line. Names are checked the way the
// client reads them, so a file this writes always loads.
#pragma once
#include <string>
#include <vector>

// False, with a message naming the bad name or the file, when a name is not
// an API name (letters, digits, '_', 1 to 127), is repeated, or the file
// cannot be written.
bool WriteAchievementDefinitions(const std::string& path, const std::vector<std::string>& names, std::string* error);
