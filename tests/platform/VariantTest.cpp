/*
 * Pins down how a Variant keeps its kind and converts to integers and strings. Values are built
 * through constructors or the From functions, then read back through Type and the As functions.
 * Conversions that have no exact or sensible result must raise EVariantError rather than return a
 * substitute.
 */
#include "platform/Variant.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

namespace vyn {
namespace {

TEST(VariantTest, KindsStayDistinguishable) {
  EXPECT_EQ(Variant().Type(), VarType::varEmpty);
  EXPECT_EQ(Variant::Null().Type(), VarType::varNull);
  EXPECT_EQ(Variant::FromByte(4).Type(), VarType::varByte);
  EXPECT_EQ(Variant::FromSmallint(4).Type(), VarType::varSmallint);
  EXPECT_EQ(Variant(4).Type(), VarType::varInteger);
  EXPECT_EQ(Variant::FromInt64(4).Type(), VarType::varInt64);
  EXPECT_EQ(Variant::FromSingle(1.5f).Type(), VarType::varSingle);
  EXPECT_EQ(Variant(1.5).Type(), VarType::varDouble);
  EXPECT_EQ(Variant::FromCurrency(15000).Type(), VarType::varCurrency);
  EXPECT_EQ(Variant::FromDate(2.0).Type(), VarType::varDate);
  EXPECT_EQ(Variant("a").Type(), VarType::varString);
  EXPECT_EQ(Variant::FromWideString(u"a").Type(), VarType::varWideString);
  EXPECT_EQ(Variant(Variant::IntArray{1}).Type(), VarType::varIntArray);
  // Equality takes the kind into account: the same number 4 as a byte and as an integer compares
  // unequal.
  EXPECT_NE(Variant::FromByte(4), Variant(4));
}

TEST(VariantTest, ConvertsToInteger) {
  // True becomes -1, and fractions round to the nearest integer with ties going to the even one.
  // Currency is given in ten-thousandths, so 25000 is 2.5 and gives 2, while 35000 is 3.5 and
  // gives 4. Text may carry blanks around the number.
  struct Case {
    Variant value;
    int64_t expected;
  } cases[] = {
      {Variant(), 0},
      {Variant(true), -1},
      {Variant::FromByte(200), 200},
      {Variant::FromShortInt(-5), -5},
      {Variant(2.5), 2},   // half to even
      {Variant(3.5), 4},
      {Variant::FromCurrency(25000), 2},
      {Variant::FromCurrency(35000), 4},
      {Variant(" 42 "), 42},
      {Variant("1.5"), 2},
      {Variant::FromUInt64(7), 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.AsInt64(), c.expected) << VarTypeName(c.value.Type());
  }
}

TEST(VariantTest, RefusesWhatDoesNotConvert) {
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantError);
  EXPECT_THROW(Variant("abc").AsInteger(), EVariantError);
  EXPECT_THROW(Variant("").AsInteger(), EVariantError);
  EXPECT_THROW(Variant(Variant::IntArray{1}).AsInteger(), EVariantError);
  EXPECT_THROW(Variant(Variant::IntArray{1}).AsString(), EVariantError);
  // 2 to the power 40 fits 64 bits but not the 32 of AsInteger, so it is refused, not cut off.
  EXPECT_THROW(Variant::FromInt64(int64_t{1} << 40).AsInteger(), EVariantError);
  EXPECT_THROW(Variant::FromUInt64(~uint64_t{0}).AsInt64(), EVariantError);
  try {
    Variant("abc").AsInteger();
  } catch (const EVariantError& e) {
    // The message names Int64 as the target even though AsInteger was called.
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Int64)");
  }
}

TEST(VariantTest, ConvertsToString) {
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_EQ(Variant(-12).AsString(), "-12");
  EXPECT_EQ(Variant::FromByte(3).AsString(), "3");
  EXPECT_EQ(Variant(false).AsString(), "False");
  EXPECT_EQ(Variant(0.25).AsString(), "0.25");
  EXPECT_EQ(Variant::FromWideString(u"ab").AsString(), "ab");
}

}  // namespace
}  // namespace vyn
