// Passes, buckets and bucket choice: the standard pass table, added passes
// and aliases, bucket modes and order numbers, and the "pRenderLayer" cases.
#include "core/fFragment/fFragmentPass.h"

#include <cstring>

#include "tests/core/fFragment/fragment_fixture.h"

namespace {

std::vector<std::string> Aliases(const fFragmentPass* pass) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < pass->AliasCount(); ++i) out.push_back(pass->Alias(i).CStr());
  return out;
}

TEST_F(FragmentLayer, StandardPassesFillATableWithoutExtraPasses) {
  struct Expected {
    const char* name;
    uint32_t kind;
    std::vector<std::string> aliases;
  } expected[] = {
      {"Main", 1, {""}},
      {"Main", 1, {"HPT", "HPTP", "HDRPreTonemap", "HDRPreTonemapPure", "VertexToneMap"}},
      {"Depth", 2, {"DW", "DWM", "DepthWrite", "DepthWriteMask"}},
      {"Shadow", 4, {"SW", "SWM", "SWD", "SWDT", "ShadowWrite", "ShadowWriteMask", "ShadowWriteDither"}},
      {"Velocity", 8, {"VW", "VWM", "VelocityWrite", "VelocityWriteMask"}},
  };
  EXPECT_EQ(layer->PassCapacity(), 5u);
  EXPECT_EQ(layer->PassCount(), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    const fFragmentPass* pass = layer->Pass(i);
    ASSERT_NE(pass, nullptr) << i;
    EXPECT_STREQ(fFragmentPassName(i), expected[i].name);
    EXPECT_EQ(pass->Kind(), expected[i].kind) << i;
    EXPECT_EQ(Aliases(pass), expected[i].aliases) << i;
    EXPECT_EQ(pass->BucketCount(), 22u) << i;
    EXPECT_EQ(pass->DefaultBucket(), 4) << i;
    EXPECT_EQ(pass->MaskBit(), 1u << i);
  }
  ReportCapture reports;
  const char* alias = "_QKWriteShadow";
  EXPECT_EQ(layer->AddPass(22, &alias, 1), -1);
  EXPECT_EQ(layer->PassCount(), 5u);
  EXPECT_EQ(reports.texts.size(), 1u);
}

TEST_F(FragmentLayer, AddedPassIsAUserPassWithItsOwnAliasesAndBuckets) {
  MakeLayer(1, 4);
  const char* alias = "_QKWriteShadow";
  ASSERT_EQ(layer->AddPass(22, &alias, 1), 5);
  const fFragmentPass* pass = layer->Pass(5);
  EXPECT_STREQ(fFragmentPassName(5), "User");
  EXPECT_EQ(pass->Kind(), 0u);
  EXPECT_EQ(Aliases(pass), std::vector<std::string>{"_QKWriteShadow"});
  EXPECT_EQ(pass->BucketCount(), 22u);
  EXPECT_EQ(layer->AddPass(22, &alias, 1), -1);  // capacity 6 is full
}

TEST_F(FragmentLayer, AliasesGoInFrontOrBehindInLookupOrder) {
  const char* fog[] = {"HPTFog", ""};
  layer->AddTechniqueNames(1, fog, 2, true);
  EXPECT_EQ(Aliases(layer->Pass(1)), (std::vector<std::string>{"HPTFog", "", "HPT", "HPTP", "HDRPreTonemap",
                                                               "HDRPreTonemapPure", "VertexToneMap"}));
  const char* late = "Late";
  layer->AddTechniqueNames(2, &late, 1, false);
  EXPECT_EQ(Aliases(layer->Pass(2)).back(), "Late");
  layer->AddTechniqueNames(0, nullptr, 0, true);
  EXPECT_EQ(Aliases(layer->Pass(0)), std::vector<std::string>{""});
}

TEST_F(FragmentLayer, BucketModesAndDepthSortingDifferInTheMainPasses) {
  const uint32_t mainModes[22] = {0, 0, 16, 4, 1, 8, 0, 16, 16, 16, 18, 16, 0, 0, 0, 16, 16, 0, 0, 0, 0, 0};
  const uint32_t otherModes[22] = {0, 0, 16, 0, 0, 8, 0, 16, 16, 16, 16, 16, 0, 0, 0, 16, 16, 0, 0, 0, 0, 0};
  for (uint32_t p = 0; p < 5; ++p)
    for (uint32_t b = 0; b < 22; ++b) {
      const fFragmentBucket* bucket = layer->Pass(p)->Bucket(b);
      EXPECT_EQ(bucket->Mode(), p < 2 ? mainModes[b] : otherModes[b]) << p << "/" << b;
      EXPECT_EQ(bucket->DepthSorted(), p < 2 && (b == 11 || b == 16)) << p << "/" << b;
      EXPECT_EQ(bucket->OrderNumber(), -1);  // until the first frame reset
    }
}

TEST_F(FragmentLayer, FrameResetNumbersDepthSortedBucketsFirstInMainPasses) {
  layer->RunFrame();
  const int32_t mainOrder[22] = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 16, 1, 17, 18, 19, 20, 21};
  for (uint32_t p = 0; p < 5; ++p) {
    const fFragmentPass* pass = layer->Pass(p);
    EXPECT_EQ(pass->SortedBucketCount(), p < 2 ? 2u : 0u);
    EXPECT_EQ(pass->NumberedBucketCount(), 22u);
    for (uint32_t b = 0; b < 22; ++b)
      EXPECT_EQ(pass->Bucket(b)->OrderNumber(), p < 2 ? mainOrder[b] : int32_t(b)) << p << "/" << b;
  }
}

TEST_F(FragmentLayer, ClientsAndBindingsAreRenumberedAfterAChange) {
  fFragmentPass* pass = layer->Pass(0);
  auto* a = new fFragmentPassClient(layer, 0);
  auto* b = new fFragmentPassClient(layer, 0);
  auto* x = new fFragmentPassBinding(pass->Bucket(4));
  auto* y = new fFragmentPassBinding(pass->Bucket(4));
  auto* z = new fFragmentPassBinding(pass->Bucket(7));
  layer->RunFrame();
  EXPECT_EQ(pass->ClientCount(), 2u);
  EXPECT_EQ(pass->MaxBindingCount(), 2u);
  EXPECT_EQ(std::vector<int>({a->Number(), b->Number(), x->Number(), y->Number(), z->Number()}),
            std::vector<int>({0, 1, 0, 1, 0}));
  a->Release();
  x->Release();
  EXPECT_EQ(pass->ClientCount(), 0u);  // out of date until the next reset
  EXPECT_EQ(pass->MaxBindingCount(), 0u);
  layer->RunFrame();
  EXPECT_EQ(b->Number(), 0);
  EXPECT_EQ(y->Number(), 0);
  EXPECT_EQ(pass->MaxBindingCount(), 1u);
  b->Release();
  y->Release();
  z->Release();
}

// Bucket choice from material parameters (kind 5) and layout entries (type 6).
class FragmentBucketChoice : public FragmentLayer {
 protected:
  fFragmentMaterialParameters Material(const void* id, uint32_t kind, int32_t value) {
    params = {{layer->RenderLayerNameId(), kind, 4}};
    std::memcpy(values + 4, &value, 4);
    return {id, params.data(), 1, values};
  }
  // A layout allocation: one entry, then its value.
  const fFragmentParameterEntry* Layout(uint16_t type, int32_t value) {
    fFragmentParameterEntry e{layer->RenderLayerNameId(), type, 8};
    std::memcpy(layout, &e, sizeof e);
    std::memcpy(layout + 8, &value, 4);
    return reinterpret_cast<const fFragmentParameterEntry*>(layout);
  }
  std::vector<fFragmentMaterialParameter> params;
  uint8_t values[8] = {};
  alignas(8) uint8_t layout[16] = {};
};

TEST_F(FragmentBucketChoice, MaterialWithoutTheParameterTakesThePassDefault) {
  MakeLayer(1, 4);
  ASSERT_EQ(layer->AddPass(22, nullptr, 0), 5);
  layer->Pass(5)->SetDefaultBucket(0);  // as the game does for its added pass
  fFragmentMaterialParameters none{this, nullptr, 0, nullptr};
  for (uint32_t p = 0; p < 5; ++p) EXPECT_EQ(layer->ChooseBucket(p, &none), layer->Pass(p)->Bucket(4)) << p;
  EXPECT_EQ(layer->ChooseBucket(5, &none), layer->Pass(5)->Bucket(0));
  EXPECT_EQ(layer->ChooseBucket(0, nullptr), nullptr);  // no material data, no bucket
}

TEST_F(FragmentBucketChoice, OnlyKindFiveSelectsInAMaterialAndTypeSixInALayout) {
  fFragmentMaterialParameters m = Material(this, 5, 11);
  EXPECT_EQ(layer->ChooseBucket(0, &m), layer->Pass(0)->Bucket(11));
  m = Material(this, 6, 11);
  EXPECT_EQ(layer->ChooseBucket(0, &m), layer->Pass(0)->Bucket(4));
  EXPECT_EQ(layer->ChooseBucketFromLayout(2, Layout(6, 7), 1), layer->Pass(2)->Bucket(7));
  EXPECT_EQ(layer->ChooseBucketFromLayout(2, Layout(5, 7), 1), nullptr);  // the material decides then
}

TEST_F(FragmentBucketChoice, ValuesOutsideThePassTakeTheDefaultBucketReportedOncePerMaterial) {
  ReportCapture reports;
  int materialA, materialB;
  for (int32_t value : {22, -1, 1000}) {
    fFragmentMaterialParameters m = Material(&materialA, 5, value);
    EXPECT_EQ(layer->ChooseBucket(0, &m), layer->Pass(0)->Bucket(4)) << value;
  }
  EXPECT_EQ(reports.texts.size(), 1u);
  fFragmentMaterialParameters m = Material(&materialB, 5, 40);
  EXPECT_EQ(layer->ChooseBucket(3, &m), layer->Pass(3)->Bucket(4));
  EXPECT_EQ(layer->ChooseBucketFromLayout(3, Layout(6, 99), 1), layer->Pass(3)->Bucket(4));
  ASSERT_EQ(reports.texts.size(), 3u);
  EXPECT_NE(reports.texts[1].find("40"), std::string::npos) << reports.texts[1];
}

}  // namespace
