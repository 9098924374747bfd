// The accelerometer class from Lua: its weight and sample ring, the methods'
// self rulings, and a wrapper left behind by DestroyAccelerometers.
#include "Code/lualib/LuaAccelerometers.h"

#include "tests/Code/lualib/ScriptClassFixture.h"

namespace {

class Accelerometers : public scripttest::ScriptClassTest {
 protected:
  void SetUp() override {
    Open({&kAccelerometersClass}, {{"CreateAccelerometers", LuaLib_CreateAccelerometers},
                                   {"DestroyAccelerometers", LuaLib_DestroyAccelerometers}});
    ASSERT_EQ(Run("a = CreateAccelerometers()"), "");
    a = Object<LuaAccelerometers>("a", kAccelerometersClass);
    ASSERT_NE(a, nullptr);
  }
  LuaAccelerometers* a = nullptr;
};

}  // namespace

TEST_F(Accelerometers, WeightStartsAtZeroAndZeroSamplesKeepItThere) {
  EXPECT_EQ(Number("result = a:GetCycloneWeight()"), 0.0);
  EXPECT_EQ(Number("a:Begin() result = a:GetCycloneWeight()"), 0.0);
  EXPECT_EQ(Number("a:Advance(0.5) result = a:GetCycloneWeight()"), 0.0) << "clamped at 0";
  EXPECT_EQ(a->NextIndex(), 1);
  EXPECT_FLOAT_EQ(a->SampleAt(0).dt, 0.5f);
  EXPECT_EQ(a->SampleAt(0).acceleration.x, 0.0f);
  // A step that is no number reads as 0 and is still a sample.
  EXPECT_EQ(Run("a:Advance('soon')"), "");
  EXPECT_EQ(a->NextIndex(), 2);
  EXPECT_EQ(a->SampleAt(1).dt, 0.0f);
}

TEST_F(Accelerometers, AdvanceOutsideBeginAndEndChangesNothing) {
  EXPECT_EQ(Run("a:Advance(0.1) a:Advance(0.1)"), "");
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(a->NextIndex(), 0);
  EXPECT_EQ(Run("a:Begin() a:Advance(0.1) a:End() a:Advance(0.1) a:Advance(0.1)"), "");
  EXPECT_FALSE(a->Active());
  EXPECT_EQ(a->NextIndex(), 1);
  EXPECT_EQ(a->OldestIndex(), 0);
  // Begin starts the ring afresh.
  EXPECT_EQ(Run("a:Begin()"), "");
  EXPECT_EQ(a->NextIndex(), 0);
}

TEST_F(Accelerometers, AFullRingDropsItsOldestSample) {
  EXPECT_EQ(Run("a:Begin() for i = 1, 127 do a:Advance(0.01) end"), "");
  EXPECT_EQ(a->NextIndex(), 127);
  EXPECT_EQ(a->OldestIndex(), 0) << "127 samples fit without dropping";
  EXPECT_EQ(Run("for i = 1, 73 do a:Advance(0.01) end"), "");
  // 200 samples: next at 200 mod 128, the oldest one ahead of it.
  EXPECT_EQ(a->NextIndex(), 200 % 128);
  EXPECT_EQ(a->OldestIndex(), (a->NextIndex() + 1) % 128);
}

TEST_F(Accelerometers, MethodsCheckSelfAndADestroyedObjectAnswersNothing) {
  EXPECT_TRUE(Check("result = select('#', a:DebugRender(1, 2)) == 0"));
  EXPECT_EQ(Run("a.Begin(5)"), "LuaAccelerometers.Begin: self is not a LuaAccelerometers.");
  EXPECT_EQ(Run("a.GetCycloneWeight({})"),
            "LuaAccelerometers.GetCycloneWeight: self is not a LuaAccelerometers.");
  // Anything that is not an accelerometer object is ignored by the destroyer.
  EXPECT_EQ(Run("DestroyAccelerometers(5) DestroyAccelerometers({}) DestroyAccelerometers()"), "");
  EXPECT_TRUE(Check("local b = a DestroyAccelerometers(a)\n"
                    "result = select('#', b:GetCycloneWeight()) == 0"));
  EXPECT_EQ(Run("a:Begin() a:Advance(1) a:End() DestroyAccelerometers(a)"), "") << "a dead wrapper does nothing";
  EXPECT_EQ(Object<LuaAccelerometers>("a", kAccelerometersClass), nullptr);
}
