// getrandom, the password database and the locale variables behind the identity calls.
#include "platform/os/osIdentity.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace os {
namespace {

struct LanguageEntry {
  const char* code;
  uint16_t primary;
  uint16_t sublanguage;  // of the home territory
  int32_t nation;        // home nation
};

// Primary language ids, sublanguage 1 and home nations as Windows numbers them.
const LanguageEntry kLanguages[] = {
    {"ar", 0x01, 1, 205}, {"bg", 0x02, 1, 35},  {"ca", 0x03, 1, 217}, {"zh", 0x04, 2, 45},
    {"cs", 0x05, 1, 75},  {"da", 0x06, 1, 61},  {"de", 0x07, 1, 94},  {"el", 0x08, 1, 98},
    {"en", 0x09, 1, 244}, {"es", 0x0A, 3, 217}, {"fi", 0x0B, 1, 77},  {"fr", 0x0C, 1, 84},
    {"he", 0x0D, 1, 117}, {"hu", 0x0E, 1, 109}, {"is", 0x0F, 1, 110}, {"it", 0x10, 1, 118},
    {"ja", 0x11, 1, 122}, {"ko", 0x12, 1, 134}, {"nl", 0x13, 1, 176}, {"nb", 0x14, 1, 177},
    {"no", 0x14, 1, 177}, {"pl", 0x15, 1, 191}, {"pt", 0x16, 2, 193}, {"ro", 0x18, 1, 200},
    {"ru", 0x19, 1, 203}, {"hr", 0x1A, 1, 108}, {"sk", 0x1B, 1, 143}, {"sv", 0x1D, 1, 221},
    {"th", 0x1E, 1, 227}, {"tr", 0x1F, 1, 235}, {"id", 0x21, 1, 111}, {"uk", 0x22, 1, 241},
    {"sl", 0x24, 1, 212}, {"et", 0x25, 1, 70},  {"lv", 0x26, 1, 140}, {"lt", 0x27, 1, 141},
    {"vi", 0x2A, 1, 251}, {"hi", 0x39, 1, 113},
};

struct TerritoryEntry {
  const char* code;
  int32_t nation;
};

const TerritoryEntry kTerritories[] = {
    {"AR", 11},  {"AT", 14},  {"AU", 12},  {"BE", 21},  {"BG", 35},  {"BR", 32},  {"CA", 39},
    {"CH", 223}, {"CL", 46},  {"CN", 45},  {"CO", 51},  {"CZ", 75},  {"DE", 94},  {"DK", 61},
    {"EE", 70},  {"ES", 217}, {"FI", 77},  {"FR", 84},  {"GB", 242}, {"GR", 98},  {"HK", 104},
    {"HR", 108}, {"HU", 109}, {"ID", 111}, {"IE", 68},  {"IL", 117}, {"IN", 113}, {"IS", 110},
    {"IT", 118}, {"JP", 122}, {"KR", 134}, {"LT", 141}, {"LU", 147}, {"LV", 140}, {"MX", 166},
    {"MY", 167}, {"NL", 176}, {"NO", 177}, {"NZ", 183}, {"PE", 187}, {"PL", 191}, {"PT", 193},
    {"RO", 200}, {"RU", 203}, {"SA", 205}, {"SE", 221}, {"SG", 215}, {"SI", 212}, {"SK", 143},
    {"TH", 227}, {"TR", 235}, {"TW", 237}, {"UA", 241}, {"US", 244}, {"VN", 251}, {"ZA", 209},
};

// Sublanguages that differ from the home one.
struct SublanguageEntry {
  const char* language;
  const char* territory;
  uint16_t sublanguage;
};

const SublanguageEntry kSublanguages[] = {
    {"en", "GB", 2}, {"en", "AU", 3}, {"en", "CA", 4}, {"en", "NZ", 5}, {"en", "IE", 6},
    {"en", "ZA", 7}, {"fr", "BE", 2}, {"fr", "CA", 3}, {"fr", "CH", 4}, {"fr", "LU", 5},
    {"de", "CH", 2}, {"de", "AT", 3}, {"de", "LU", 4}, {"es", "MX", 2}, {"es", "AR", 11},
    {"es", "CO", 9}, {"es", "CL", 13}, {"es", "PE", 10}, {"it", "CH", 2}, {"nl", "BE", 2},
    {"pt", "BR", 1}, {"pt", "PT", 2}, {"zh", "TW", 1}, {"zh", "CN", 2}, {"zh", "HK", 3},
    {"zh", "SG", 4}, {"sv", "FI", 2},
};

constexpr uint16_t kUsEnglish = 0x0409;
constexpr int32_t kUnitedStates = 244;

// The first locale variable that is set and not empty; LANGUAGE lists
// several, separated by ':', and only its first counts.
std::string UserLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value || !value[0]) continue;
    std::string text = value;
    size_t colon = text.find(':');
    if (colon != std::string::npos) text.resize(colon);
    if (!text.empty()) return text;
  }
  return "C";
}

// The territory comes from the first variable that names one, since LANGUAGE
// often names only a language.
std::string UserTerritoryLocale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(name);
    if (!value) continue;
    std::string text = value;
    size_t colon = text.find(':');
    if (colon != std::string::npos) text.resize(colon);
    if (text.find('_') != std::string::npos) return text;
  }
  return UserLocale();
}

void Split(const char* locale, std::string* language, std::string* territory) {
  std::string text = locale ? locale : "";
  text = text.substr(0, text.find_first_of(".@"));
  size_t under = text.find_first_of("_-");
  *language = text.substr(0, under);
  *territory = under == std::string::npos ? "" : text.substr(under + 1);
  for (char& c : *language) c = char(tolower((unsigned char)c));
  for (char& c : *territory) c = char(toupper((unsigned char)c));
}

// The machine's stable id (systemd's, else D-Bus's), else its host name.
std::string MachineIdentity() {
  for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    if (FILE* f = fopen(file, "r")) {
      char line[128] = {};
      bool got = fgets(line, sizeof line, f) != nullptr;
      fclose(f);
      std::string id = got ? line : "";
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      if (!id.empty()) return id;
    }
  }
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0 && host[0]) return host;
  return "localhost";
}

uint64_t Fnv1a(const std::string& text, uint64_t hash) {
  for (unsigned char c : text) hash = (hash ^ c) * 0x100000001B3ull;
  return hash;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": 38 characters, the same for one
// user on one machine every time.
std::string UniqueUserId() {
  std::string key = MachineIdentity() + "/" + std::to_string(getuid());
  uint64_t a = Fnv1a(key, 0xCBF29CE484222325ull);
  uint64_t b = Fnv1a(key, a ^ 0x9E3779B97F4A7C15ull);
  char text[40];
  snprintf(text, sizeof text, "{%08x-%04x-%04x-%04x-%012llx}", unsigned(a >> 32), unsigned((a >> 16) & 0xFFFF),
           unsigned(a & 0xFFFF), unsigned(b >> 48), (unsigned long long)(b & 0xFFFFFFFFFFFFull));
  return text;
}

}  // namespace

void LocaleToWindowsIds(const char* locale, uint16_t* languageId, int32_t* nationId) {
  std::string language, territory;
  Split(locale, &language, &territory);
  uint16_t id = kUsEnglish;
  int32_t nation = kUnitedStates;
  for (const LanguageEntry& l : kLanguages) {
    if (language != l.code) continue;
    uint16_t sub = l.sublanguage;
    for (const SublanguageEntry& s : kSublanguages)
      if (language == s.language && territory == s.territory) sub = s.sublanguage;
    id = uint16_t((sub << 10) | l.primary);
    nation = l.nation;
    break;
  }
  for (const TerritoryEntry& t : kTerritories)
    if (territory == t.code) nation = t.nation;
  if (languageId) *languageId = id;
  if (nationId) *nationId = nation;
}

LONG UuidCreate(GUID* uuid) {
  if (!uuid) return RPC_S_UUID_NO_ADDRESS;
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return RPC_S_UUID_NO_ADDRESS;
    }
    got += size_t(n);
  }
  memcpy(uuid, bytes, sizeof bytes);
  uuid->Data3 = uint16_t((uuid->Data3 & 0x0FFF) | 0x4000);      // version 4
  uuid->Data4[0] = uint8_t((uuid->Data4[0] & 0x3F) | 0x80);     // RFC 4122 variant
  return RPC_S_OK;
}

bool GetUserNameEx(int format, char* buffer, ULONG* size) {
  if (!size) return false;
  passwd* pw = getpwuid(getuid());
  std::string name;
  if (format == NameUniqueId) {
    name = UniqueUserId();
  } else if (pw) {
    std::string full = pw->pw_gecos ? pw->pw_gecos : "";
    full = full.substr(0, full.find(','));
    name = format == NameDisplay && !full.empty() ? full : (pw->pw_name ? pw->pw_name : "");
  }
  if (name.empty() && format != NameUniqueId) {
    const char* user = getenv("USER");
    name = user ? user : "";
  }
  if (name.empty()) return false;
  if (!buffer || *size < name.size() + 1) {
    *size = ULONG(name.size() + 1);
    return false;
  }
  memcpy(buffer, name.c_str(), name.size() + 1);
  *size = ULONG(name.size());
  return true;
}

uint16_t GetUserDefaultUILanguage() {
  uint16_t language;
  LocaleToWindowsIds(UserLocale().c_str(), &language, nullptr);
  return language;
}

int32_t GetUserGeoID(int geoClass) {
  if (geoClass != GEOCLASS_NATION) return GEOID_NOT_AVAILABLE;
  int32_t nation;
  LocaleToWindowsIds(UserTerritoryLocale().c_str(), nullptr, &nation);
  return nation;
}

}  // namespace os
