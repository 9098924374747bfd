// Identity stand-ins: UUID version and variant, user name sizes, and the
// locale-to-Windows language and nation mapping.
#include "platform/os/osIdentity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

TEST(OsIdentity, UuidsAreRandomVersion4) {
  GUID a, b;
  ASSERT_EQ(os::UuidCreate(&a), os::RPC_S_OK);
  ASSERT_EQ(os::UuidCreate(&b), os::RPC_S_OK);
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
  EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
}

TEST(OsIdentity, UserNameReportsTheSizeItNeeds) {
  ULONG size = 0;
  EXPECT_FALSE(os::GetUserNameEx(os::NameDisplay, nullptr, &size));
  ASSERT_GT(size, 1u);
  std::string name(size, '\0');
  ULONG room = size;
  ASSERT_TRUE(os::GetUserNameEx(os::NameDisplay, name.data(), &room));
  EXPECT_EQ(room, size - 1);
  EXPECT_EQ(strlen(name.c_str()), size - 1);
}

TEST(OsIdentity, TheUniqueIdIsABracedGuidThatStaysTheSame) {
  auto Fetch = [] {
    ULONG size = 0;
    EXPECT_FALSE(os::GetUserNameEx(os::NameUniqueId, nullptr, &size));
    std::string id(size, '\0');
    EXPECT_TRUE(os::GetUserNameEx(os::NameUniqueId, id.data(), &size));
    id.resize(size);
    return id;
  };
  std::string id = Fetch();
  // It goes into saves as the creator id, whose field holds 63 characters.
  ASSERT_EQ(id.size(), 38u);
  EXPECT_EQ(id.front(), '{');
  EXPECT_EQ(id.back(), '}');
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_TRUE(isxdigit((unsigned char)id[i])) << id;
  }
  EXPECT_EQ(Fetch(), id);
  // It is neither of the user's names.
  char name[256];
  ULONG size = sizeof name;
  ASSERT_TRUE(os::GetUserNameEx(os::NameSamCompatible, name, &size));
  EXPECT_NE(id, name);
}

TEST(OsIdentity, LocalesMapToWindowsLanguageAndNation) {
  struct Case {
    const char* locale;
    uint16_t language;
    int32_t nation;
  } cases[] = {
      {"en_US.UTF-8", 0x0409, 244}, {"en_GB.UTF-8", 0x0809, 242}, {"fr_CA.UTF-8", 0x0C0C, 39},
      {"fr_FR", 0x040C, 84},        {"de", 0x0407, 94},           {"de_AT.UTF-8", 0x0C07, 14},
      {"es_ES.UTF-8", 0x0C0A, 217}, {"es_MX", 0x080A, 166},       {"pt_BR.UTF-8", 0x0416, 32},
      {"pt", 0x0816, 193},          {"zh_TW.UTF-8", 0x0404, 237}, {"zh_CN.GB2312", 0x0804, 45},
      {"ja_JP.eucJP@x", 0x0411, 122}, {"it-CH", 0x0810, 223},     {"C", 0x0409, 244},
      {"POSIX", 0x0409, 244},       {"C.UTF-8", 0x0409, 244},     {"xx_YY", 0x0409, 244},
      {"en_JP", 0x0409, 122},       {"", 0x0409, 244},
  };
  for (const Case& c : cases) {
    uint16_t language = 0;
    int32_t nation = 0;
    os::LocaleToWindowsIds(c.locale, &language, &nation);
    EXPECT_EQ(language, c.language) << c.locale;
    EXPECT_EQ(nation, c.nation) << c.locale;
  }
}

struct Environment {
  Environment() {
    for (const char* name : kNames) {
      const char* v = getenv(name);
      saved.push_back(v ? std::string(v) : std::string("\x01"));
      unsetenv(name);
    }
  }
  ~Environment() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved[i] == "\x01")
        unsetenv(kNames[i]);
      else
        setenv(kNames[i], saved[i].c_str(), 1);
    }
  }
  static constexpr const char* kNames[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::string> saved;
};

TEST(OsIdentity, LanguageAndNationComeFromTheLocaleVariablesInOrder) {
  Environment env;
  EXPECT_EQ(os::GetUserDefaultUILanguage(), 0x0409);
  EXPECT_EQ(os::GetUserGeoID(os::GEOCLASS_NATION), 244);
  setenv("LANG", "de_CH.UTF-8", 1);
  EXPECT_EQ(os::GetUserDefaultUILanguage(), 0x0807);
  setenv("LC_MESSAGES", "it_IT.UTF-8", 1);
  EXPECT_EQ(os::GetUserDefaultUILanguage(), 0x0410);
  EXPECT_EQ(os::GetUserGeoID(os::GEOCLASS_NATION), 118);
  setenv("LANGUAGE", "fr:en", 1);  // a language without territory: the nation comes from the next one
  EXPECT_EQ(os::GetUserDefaultUILanguage(), 0x040C);
  EXPECT_EQ(os::GetUserGeoID(os::GEOCLASS_NATION), 118);
  setenv("LC_ALL", "ja_JP.UTF-8", 1);
  EXPECT_EQ(os::GetUserGeoID(os::GEOCLASS_NATION), 122);
  EXPECT_EQ(os::GetUserGeoID(14), os::GEOID_NOT_AVAILABLE);
}

}  // namespace
