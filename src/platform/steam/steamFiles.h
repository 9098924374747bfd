// The local Steam client's three small text files: the achievement
// definitions shipped with the game ("steam_achievements.txt", one API name a
// line), the achieved flags kept for the user (the same format, one achieved
// name a line) and the app id ("steam_appid.txt", one decimal number). All
// three are outside input: the readers take bytes and answer false with a
// one-line error naming the line, never trusting a length or a character.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace steam {

constexpr const char* kDefinitionsFileName = "steam_achievements.txt";
constexpr const char* kAppIdFileName = "steam_appid.txt";
constexpr size_t kMaxApiNameLength = 127;  // Steam's API names fit 128 bytes with the terminator
constexpr size_t kMaxNameListBytes = 1 << 20;
constexpr size_t kMaxNames = 10000;

// An API name: 1 to 127 letters, digits and underscores.
bool IsValidApiName(const char* text, size_t length);

// One name a line; "\r\n" line ends, blank lines and surrounding spaces or
// tabs are allowed. A bad character, an over-long name, a repeated name, more
// than kMaxNames names or more than kMaxNameListBytes bytes is an error.
bool ParseNameList(const char* text, size_t size, std::vector<std::string>* names, std::string* error);
// The text the readers above take back: each name and a line feed.
std::string FormatNameList(const std::vector<std::string>& names);

// A decimal number from 0 to 4294967295 with optional surrounding white space.
bool ParseAppId(const char* text, size_t size, uint32_t* appId, std::string* error);

// Reads a whole small file (at most kMaxNameListBytes). False, with an error
// naming the file, when it is missing, unreadable or too big; *missing tells
// a missing file apart.
bool ReadSmallFile(const std::string& path, std::string* text, bool* missing, std::string* error);
}  // namespace steam
