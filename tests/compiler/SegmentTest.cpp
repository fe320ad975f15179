/*
 * Exercises TSegment, the list of Variant cells that holds compiled template code: how its storage
 * grows, how it answers bad indexes, how cells are removed and blanked, and how it counts the
 * cells behind a marker. The later tests write a segment through a TWriter and read it back
 * through a TReader, first over a plain memory stream, then over one that fails on purpose. Each
 * test builds its own segments, so the order of the tests does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "compiler/VYNYParser.h"
#include "platform/Filer.h"
#include "platform/Streams.h"
#include "tests/support/FailingStream.h"

namespace vyn {
namespace {

TEST(SegmentTest, GrowthRule) {
  TSegment segment;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 800; ++i) {
    int32_t before = segment.Capacity();
    segment.AddCode(Variant(i));
    // Just the changes are recorded. The list ends at 901 because 800 cells outgrow 721 but still
    // fit into 901.
    if (segment.Capacity() != before) capacities.push_back(segment.Capacity());
  }
  // The steps are 8 up to 24, then 32 up to 152, then a quarter of the current capacity rounded
  // down: 152 + 38 = 190, 190 + 47 = 237.
  std::vector<int32_t> expected = {8, 16, 24, 56, 88, 120, 152, 190, 237, 296, 370, 462, 577, 721, 901};
  EXPECT_EQ(capacities, expected);
  TSegment nine;
  for (int i = 0; i < 9; ++i) nine.AddCode(Variant(i));
  EXPECT_EQ(nine.Capacity(), 16);
}

TEST(SegmentTest, BadIndexesLeaveTheDestination) {
  TSegment segment;
  Variant value("keep");
  // On an empty segment both calls must leave the caller's variable alone, so "keep" would be lost
  // if they cleared it first.
  segment.Pop(value);
  segment.GetLastCode(value);
  EXPECT_EQ(value, Variant("keep"));
  segment.AddCode(Variant(1));
  segment.GetCode(-1, value);
  segment.GetCode(1, value);
  EXPECT_EQ(value, Variant("keep"));
  // A write or delete past the end is ignored; SetCode does not extend the segment to reach index
  // 5.
  segment.SetCode(5, Variant(9));
  segment.Delete(3);
  EXPECT_EQ(segment.Count(), 1);
}

TEST(SegmentTest, AddSegmentToItselfDoubles) {
  TSegment segment;
  // Eight cells fill the first capacity exactly, so appending must enlarge the storage while the
  // same segment is being read. Text cells would show a read from storage already given up.
  for (int i = 0; i < 8; ++i) segment.AddCode(Variant("t" + std::to_string(i)));
  segment.AddSegment(segment);
  ASSERT_EQ(segment.Count(), 16);
  EXPECT_EQ(segment.Cell(15), Variant("t7"));
}

TEST(SegmentTest, DeleteAndSetCount) {
  TSegment segment;
  segment.AddCodes({Variant(0), Variant(1), Variant(2), Variant(3), Variant(4)});
  segment.Delete(1);
  EXPECT_EQ(segment.Cell(1), Variant(2));
  EXPECT_EQ(segment.Cell(3), Variant(4));
  segment.AddCode(Variant(9));
  EXPECT_EQ(segment.Cell(3), Variant(4));
  EXPECT_EQ(segment.Cell(4), Variant(9));
  // Shrinking to 3 and growing back to 5 must not bring back the old 4 and 9; the regained cells
  // are empty.
  segment.SetCount(3);
  segment.SetCount(5);
  EXPECT_TRUE(segment.Cell(3).IsEmpty());
  EXPECT_TRUE(segment.Cell(4).IsEmpty());
  int32_t capacity = segment.Capacity();
  // A capacity below the count of 5 is refused, as are the counts out of range below, which leave
  // the count at 5.
  segment.SetCapacity(2);
  EXPECT_EQ(segment.Capacity(), capacity);
  segment.SetCount(-1);
  segment.SetCount(TSegment::kMaxCells + 1);
  EXPECT_EQ(segment.Count(), 5);
}

TEST(SegmentTest, MarkerCells) {
  // The marker is recognised by its cell type as well as its value: the same number in a 64-bit
  // cell leaves ParamsCount at -1, the answer for no marker.
  const Variant marker = Variant::FromInteger(std::numeric_limits<int32_t>::min());
  TSegment segment;
  EXPECT_EQ(segment.ParamsCount(), -1);
  segment.AddCode(Variant::FromInt64(std::numeric_limits<int32_t>::min()));
  segment.AddCode(Variant::FromByte(0));
  EXPECT_EQ(segment.ParamsCount(), -1);
  segment.AddCode(marker);
  EXPECT_EQ(segment.ParamsCount(), 0);
  segment.AddCodes({Variant("a"), Variant("b")});
  EXPECT_EQ(segment.ParamsCount(), 2);
  Variant value;
  // Parameters count from 1 behind the marker, so 2 gives "b", while 3 lies past the last one and
  // yields the default.
  segment.GetParam(2, Variant("d"), value);
  EXPECT_EQ(value, Variant("b"));
  segment.GetParam(3, Variant("d"), value);
  EXPECT_EQ(value, Variant("d"));
}

TEST(SegmentTest, StreamForm) {
  TSegment segment;
  // The stream form does not keep the narrow types: the 16-bit -3 returns as a 32-bit integer and
  // the Single as a Double. 0.5 is exact in both, so equality holds. The 300 characters exceed
  // what a one-byte length can count.
  segment.AddCodes({Variant::FromSmallint(-3), Variant(70000), Variant::FromSingle(0.5f),
                    Variant(std::string(300, 'q'))});
  TMemoryStream stream;
  TWriter writer(stream);
  ASSERT_TRUE(segment.Save(writer));
  stream.SetPosition(0);
  TReader reader(stream);
  TSegment loaded;
  ASSERT_TRUE(loaded.Load(reader));
  ASSERT_EQ(loaded.Count(), 4);
  EXPECT_EQ(loaded.Cell(0), Variant::FromInteger(-3));
  EXPECT_EQ(loaded.Cell(1), Variant::FromInteger(70000));
  EXPECT_EQ(loaded.Cell(2), Variant::FromDouble(0.5));
  EXPECT_EQ(loaded.Cell(3), Variant(std::string(300, 'q')));

  // Template code holds 8-bit opcode cells, which the stream form cannot hold.
  TSegment code;
  code.AddCodes({Variant::FromByte(0), Variant("A")});
  TMemoryStream out;
  TWriter codeWriter(out);
  EXPECT_FALSE(code.Save(codeWriter));

  // A truncated list: false, with the cells read so far kept.
  TMemoryStream cut;
  // Four bytes cover the first cell and break off inside the second, hence the count of 1 below.
  cut.WriteBuffer(stream.Bytes().data(), 4);
  cut.SetPosition(0);
  TReader cutReader(cut);
  TSegment partial;
  EXPECT_FALSE(partial.Load(cutReader));
  EXPECT_EQ(partial.Count(), 1);
}

// Save and Load over a stream that fails at its N-th call, for every N:
// they answer false exactly when the stream failed and never raise; a
// failed Save leaves a prefix of the list, a failed Load the cells read
// before the fault.
TEST(SegmentTest, StreamFormOverFailingStreams) {
  TSegment segment;
  segment.AddCodes({Variant(7), Variant(-70000), Variant::FromDouble(2.5), Variant("term"),
                    Variant(std::string(300, 'q')), Variant::FromSmallint(12)});
  TMemoryStream full;
  TWriter fullWriter(full);
  ASSERT_TRUE(segment.Save(fullWriter));
  // The encoding of an undisturbed save is the yardstick for what the failed saves leave behind.
  const std::vector<uint8_t> encoding = full.Bytes();

  testing::ForEachFault([&](testing::FailingStream::Fault fault, bool sticky, int64_t failAt) {
    // A fresh target for each fault, so that the bytes checked come from this save alone.
    TMemoryStream inner;
    testing::FailingStream stream(inner, failAt, fault, sticky);
    TWriter writer(stream);
    bool saved = false;
    EXPECT_NO_THROW(saved = segment.Save(writer)) << failAt;
    EXPECT_EQ(saved, !stream.Failed()) << failAt;
    const std::vector<uint8_t>& written = inner.Bytes();
    // The size is tested first because std::equal would otherwise read past the end of the shorter
    // encoding.
    EXPECT_TRUE(written.size() <= encoding.size() &&
                std::equal(written.begin(), written.end(), encoding.begin()))
        << failAt;
    return stream.Failed();
  });

  testing::ForEachFault([&](testing::FailingStream::Fault fault, bool sticky, int64_t failAt) {
    // Every round reads the same bytes, so the position must go back to the start that the
    // previous round left.
    full.SetPosition(0);
    testing::FailingStream stream(full, failAt, fault, sticky);
    TReader reader(stream);
    TSegment loaded;
    bool answer = false;
    EXPECT_NO_THROW(answer = loaded.Load(reader)) << failAt;
    EXPECT_EQ(answer, !stream.Failed()) << failAt;
    EXPECT_LE(loaded.Count(), segment.Count()) << failAt;
    // EXPECT_LE does not stop the test, so the second bound keeps the index valid in the original
    // segment even if too many cells were loaded.
    for (int32_t i = 0; i < loaded.Count() && i < segment.Count(); ++i) {
      // Save and Load widen 16-bit integers to 32 bits.
      EXPECT_EQ(loaded.Cell(i).AsString(), segment.Cell(i).AsString()) << failAt << " cell " << i;
    }
    if (answer) {
      EXPECT_EQ(loaded.Count(), segment.Count());
    }
    return stream.Failed();
  });
}

}  // namespace
}  // namespace vyn
