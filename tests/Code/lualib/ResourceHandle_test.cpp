// Qualified resource handles: the TextureRegion extension is added only when asked.
#include "Code/lualib/ResourceHandle.h"

#include <gtest/gtest.h>

#include "Code/Game/GameDataResourceType.h"

namespace {

TEST(ResourceHandle, TheNameIsQualifiedWithTheRegionExtensionWhenAsked) {
  for (bool registered : {false, true}) {
    if (registered) TextureRegionType::Start();
    EXPECT_STREQ(ResourceHandleFromQualifiedName("Icons_A", nullptr, true).Name().CStr(), "Icons_A:textureregion");
    EXPECT_STREQ(ResourceHandleFromQualifiedName("Icons_A", nullptr, false).Name().CStr(), "Icons_A");
    EXPECT_FALSE(ResourceHandleFromQualifiedName("Icons_A", nullptr, true).IsLoaded());
    if (registered) TextureRegionType::Stop();
  }
}

}  // namespace
