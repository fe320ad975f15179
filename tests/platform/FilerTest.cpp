#include "platform/Filer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/FailingStream.h"

namespace vyn {
namespace {

std::vector<uint8_t> Bytes(TMemoryStream& stream) { return stream.Bytes(); }

TEST(FilerTest, IntegersTakeTheSmallestForm) {
  struct Case {
    int64_t value;
    std::vector<uint8_t> encoded;
  } cases[] = {
      {0, {2, 0}},
      {-128, {2, 0x80}},
      {128, {3, 0x80, 0}},
      {-32769, {4, 0xFF, 0x7F, 0xFF, 0xFF}},
      {int64_t{1} << 32, {19, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    TWriter writer(stream);
    writer.WriteInteger(c.value);
    EXPECT_EQ(Bytes(stream), c.encoded) << c.value;
    stream.SetPosition(0);
    TReader reader(stream);
    EXPECT_EQ(reader.ReadInt64(), c.value);
  }
}

TEST(FilerTest, ExtendedFloatsRoundTrip) {
  for (double value : {0.0, 1.0, -2.5, 1e300, 4.9e-324, 0.1, 39448.75,
                       std::numeric_limits<double>::infinity()}) {
    uint8_t bytes[10];
    DoubleToExtended(value, bytes);
    EXPECT_EQ(ExtendedToDouble(bytes), value);
  }
  uint8_t one[10];
  DoubleToExtended(1.0, one);
  const uint8_t expected[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F};
  EXPECT_EQ(0, std::memcmp(one, expected, 10));
}

TEST(FilerTest, ValuesRoundTrip) {
  TMemoryStream stream;
  TWriter writer(stream);
  writer.WriteSignature();
  writer.WriteListBegin();
  writer.WriteString(std::string(300, 'x'));
  writer.WriteString("short");
  writer.WriteIdent("srsDir");
  writer.WriteIdent("True");
  writer.WriteSet({"a", "b"});
  writer.WriteFloat(0.5);
  writer.WriteBinary({1, 2, 3});
  writer.WriteListEnd();
  stream.SetPosition(0);
  TReader reader(stream);
  reader.ReadSignature();
  reader.ReadListBegin();
  EXPECT_EQ(reader.ReadString(), std::string(300, 'x'));
  EXPECT_EQ(reader.ReadString(), "short");
  EXPECT_EQ(reader.ReadIdent(), "srsDir");
  EXPECT_TRUE(reader.ReadBoolean());
  EXPECT_EQ(reader.ReadSet(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.ReadFloat(), 0.5);
  EXPECT_EQ(reader.ReadBinary(), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(reader.EndOfList());
  reader.ReadListEnd();
}

TEST(FilerTest, CorruptDataRaisesWithTheOffset) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {{6, 5, 'a'}, "Length 5 runs past the end of the data at offset 2"},
      {{12, 0xFF, 0xFF, 0xFF, 0x7F}, "Length 2147483647 runs past the end of the data at offset 5"},
      {{99}, "Invalid value tag 99 at offset 0"},
      {{}, "Unexpected end of data at offset 0"},
      {{4, 1, 2}, "Expected a string, found int32 at offset 0"},
  };
  for (const Case& c : cases) {
    TMemoryStream stream;
    stream.WriteBuffer(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    stream.SetPosition(0);
    TReader reader(stream);
    try {
      reader.ReadString();
      ADD_FAILURE() << c.message;
    } catch (const EFilerError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(FilerTest, SkipValueHandlesNestingAndRefusesDepthBombs) {
  TMemoryStream stream;
  TWriter writer(stream);
  writer.WriteListBegin();
  writer.WriteListBegin();
  writer.WriteString("x");
  writer.WriteListEnd();
  writer.WriteListEnd();
  writer.WriteInteger(7);
  stream.SetPosition(0);
  TReader reader(stream);
  reader.SkipValue();
  EXPECT_EQ(reader.ReadInteger(), 7);

  TMemoryStream bomb;
  std::vector<uint8_t> lists(100000, 1);
  bomb.WriteBuffer(lists.data(), static_cast<int64_t>(lists.size()));
  bomb.SetPosition(0);
  TReader bombReader(bomb);
  EXPECT_THROW(bombReader.SkipValue(), EFilerError);
}

// A value of every kind, nested lists included, for the fault walks.
void WriteEveryKind(TWriter& writer) {
  writer.WriteSignature();
  writer.WriteListBegin();
  writer.WriteInteger(-5);
  writer.WriteInteger(70000);
  writer.WriteInteger(int64_t{1} << 40);
  writer.WriteFloat(0.25);
  writer.WriteString("short");
  writer.WriteString(std::string(300, 'x'));
  writer.WriteWideString(u"wide");
  writer.WriteIdent("srsDir");
  writer.WriteBoolean(false);
  writer.WriteSet({"a", "b"});
  writer.WriteBinary({1, 2, 3});
  writer.WriteListBegin();
  writer.WriteString("inner");
  writer.WriteListEnd();
  writer.WriteListEnd();
}

// Reads what WriteEveryKind wrote, checking each value on the way.
void ReadEveryKind(TReader& reader) {
  reader.ReadSignature();
  reader.ReadListBegin();
  EXPECT_EQ(reader.ReadInteger(), -5);
  EXPECT_EQ(reader.ReadInteger(), 70000);
  EXPECT_EQ(reader.ReadInt64(), int64_t{1} << 40);
  EXPECT_EQ(reader.ReadFloat(), 0.25);
  EXPECT_EQ(reader.ReadString(), "short");
  EXPECT_EQ(reader.ReadString(), std::string(300, 'x'));
  EXPECT_EQ(reader.ReadString(), "wide");
  EXPECT_EQ(reader.ReadIdent(), "srsDir");
  EXPECT_FALSE(reader.ReadBoolean());
  EXPECT_EQ(reader.ReadSet(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(reader.ReadBinary(), (std::vector<uint8_t>{1, 2, 3}));
  reader.SkipValue();
  EXPECT_TRUE(reader.EndOfList());
  reader.ReadListEnd();
}

// Writing and reading over a stream that fails at its N-th call, for every
// N: each run succeeds or raises a stream error, a failed write leaves a
// prefix of the full encoding, and no value is ever read wrong.
TEST(FilerTest, FailingStreamsEndInSuccessOrAStreamError) {
  TMemoryStream full;
  TWriter fullWriter(full);
  WriteEveryKind(fullWriter);
  const std::vector<uint8_t> encoding = full.Bytes();

  testing::ForEachFault([&](testing::FailingStream::Fault fault, bool sticky, int64_t failAt) {
    TMemoryStream inner;
    testing::FailingStream stream(inner, failAt, fault, sticky);
    TWriter writer(stream);
    bool raised = false;
    try {
      WriteEveryKind(writer);
    } catch (const EStreamError&) {
      raised = true;
    }
    EXPECT_EQ(raised, stream.Failed()) << failAt;
    const std::vector<uint8_t>& written = inner.Bytes();
    EXPECT_TRUE(written.size() <= encoding.size() &&
                std::equal(written.begin(), written.end(), encoding.begin()))
        << failAt;
    if (!raised) {
      EXPECT_EQ(written, encoding);
    }
    return stream.Failed();
  });

  testing::ForEachFault([&](testing::FailingStream::Fault fault, bool sticky, int64_t failAt) {
    full.SetPosition(0);
    testing::FailingStream stream(full, failAt, fault, sticky);
    TReader reader(stream);
    bool raised = false;
    try {
      ReadEveryKind(reader);
    } catch (const EStreamError&) {
      raised = true;
    }
    EXPECT_EQ(raised, stream.Failed()) << failAt;
    return stream.Failed();
  });
}

}  // namespace
}  // namespace vyn
