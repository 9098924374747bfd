// Identity stand-ins: version 4 UUIDs from getrandom, the user's display name
// (the full-name field of the password entry, else the login name), a unique
// id of the user on this machine (a hash of the machine id and the user id,
// laid out as a braced GUID, so that saves carry no raw machine id), and the
// user-interface language and nation as Windows language and GEOID numbers,
// taken from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, in that order.
#pragma once
#include <cstdint>

#include "platform/wintypes.h"

namespace os {

constexpr LONG RPC_S_OK = 0;
constexpr LONG RPC_S_UUID_NO_ADDRESS = 1739;  // used here for "no random bytes"
constexpr int NameDisplay = 3;
constexpr int NameSamCompatible = 2;
constexpr int NameUniqueId = 6;
constexpr int GEOCLASS_NATION = 16;
constexpr int32_t GEOID_NOT_AVAILABLE = -1;

LONG UuidCreate(GUID* uuid);

// size: in, the buffer's bytes; out, the characters written (without the
// terminator), or the bytes needed (with it) when the buffer is too small.
bool GetUserNameEx(int format, char* buffer, ULONG* size);

uint16_t GetUserDefaultUILanguage();
int32_t GetUserGeoID(int geoClass);

// The mapping behind the two calls above, for one locale text ("fr_CA.UTF-8",
// "de", "C"). Unknown languages and "C"/"POSIX" give US English; a locale
// without a territory gives its language's home nation.
void LocaleToWindowsIds(const char* locale, uint16_t* language, int32_t* nation);

}  // namespace os
