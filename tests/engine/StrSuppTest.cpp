#include "engine/VYNStrSupp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/engine/EngineTestSupport.h"
#include "platform/AnsiCase.h"
#include "platform/Application.h"
#include "tests/support/Reference.h"

namespace vyn {
namespace {

using testing::Fill;
using testing::PlainStream;

TEST(StrSuppTest, SeparatorsAndUpperChar) {
  for (int b : {0, 1, 9, 10, 13, 32, 33, 44, 45, 46, 47, 58, 64, 91, 94, 96, 123, 125, 166}) {
    EXPECT_TRUE(VYNQIsSpace(static_cast<unsigned char>(b))) << b;
  }
  for (int b : {48, 57, 65, 90, 95, 97, 122, 126, 127, 128, 165, 167, 224, 255}) {
    EXPECT_FALSE(VYNQIsSpace(static_cast<unsigned char>(b))) << b;
  }
  // The whole table against its definition.
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(VYNQIsSpace(static_cast<unsigned char>(b)),
              reference::IsSeparator(static_cast<uint8_t>(b)))
        << b;
  }
  EXPECT_EQ(VYNQUpperChar(97), 65);
  EXPECT_EQ(VYNQUpperChar(122), 90);
  EXPECT_EQ(VYNQUpperChar(65), 65);
  EXPECT_EQ(VYNQUpperChar(224), 224);  // accented letters stay
  EXPECT_EQ(VYNQUpperChar(123), 123);
}

TEST(StrSuppTest, StringHelpers) {
  EXPECT_TRUE(VYNQEmpty(""));
  EXPECT_TRUE(VYNQEmpty("   "));
  EXPECT_FALSE(VYNQEmpty("\t"));
  EXPECT_FALSE(VYNQEmpty(" a "));

  EXPECT_EQ(VYNQSlashAdd("/tmp"), "/tmp/");
  EXPECT_EQ(VYNQSlashAdd("/tmp/"), "/tmp/");
  EXPECT_EQ(VYNQSlashAdd(""), "/");
  EXPECT_EQ(VYNQSlashAdd("  "), "  /");
  EXPECT_EQ(VYNQSlashAdd("C:\\Temp"), "C:\\Temp/");

  // Windows-1252: 224 maps to 192, 255 to 159; the text ends at a 0 byte.
  EXPECT_EQ(VYNQWUpperCase("abc\xe0\xff"), "ABC\xc0\x9f");
  EXPECT_EQ(VYNQWUpperCase(""), "");
  EXPECT_EQ(VYNQWUpperCase(std::string("ab\0cd", 5)), "AB");

  struct {
    const char* sub;
    const char* text;
    int32_t offset;
    int32_t expected;
  } const rows[] = {
      {"b", "abcb", 1, 2},  {"b", "abcb", 3, 4},  {"b", "abcb", 5, 0},
      {"b", "abcb", 0, 2},  {"b", "abcb", -7, 2}, {"", "abc", 1, 0},
      {"a", "", 1, 0},      {"cb", "abcb", 3, 3}, {"cbx", "abcb", 1, 0},
      {"B", "abcb", 1, 0},  // exact comparison
  };
  for (const auto& row : rows) {
    EXPECT_EQ(VYNQPosEx(row.sub, row.text, row.offset), row.expected)
        << row.sub << " in " << row.text << " from " << row.offset;
  }
}

TEST(StrSuppTest, FindInStreamCases) {
  struct {
    const char* text;
    const char* stream;
    int64_t start;
    bool matchCase, cross;
    int32_t expected;
    int64_t finalPosition;
  } const rows[] = {
      // Plain search with restart.
      {"ABC", "xxABC", 0, true, true, 2, 2},
      {"AAB", "AAAB", 0, true, true, 1, 1},
      {"ABC", "xxABC", 3, true, true, -1, 5},
      {"ABC", "xxAB", 0, true, true, -1, 4},
      // Case: the stream is folded, the text is not.
      {"ABC", "xxabc", 0, false, true, 2, 2},
      {"abc", "xxabc", 0, false, true, -1, 5},
      {"abc", "xxabc", 0, true, true, 2, 2},
      // Not crossing separators: only the current word counts, and a failed
      // search stops just after the separator.
      {"c", "abc d", 0, true, false, 2, 2},
      {"c", "ab cd", 0, true, false, -1, 3},
      {"b-c", "ab-c", 0, true, false, -1, 3},
      {"ab", "xab", 0, true, false, 1, 1},
      // A partial match that reaches the separator sends the stream back to
      // just after its start; a matching separator is passed.
      {"abc", "xab cabc", 0, true, false, -1, 2},
      {"b-c", "ab-d", 0, true, false, -1, 3},
      {"d", "abc", 0, true, false, -1, 3},
      {",", "ab,c", 0, true, false, -1, 3},
      // The boundary text finds one separator; separators never stop it.
      {"\x01", "ab,cd", 0, true, false, 2, 2},
      {"\x01", "abcd", 1, true, true, -1, 4},
      {"\x01", "a\x01" "b", 0, false, true, 1, 1},
      // Nothing to read: the stream stays where it is.
      {"", "abc", 1, true, true, -1, 1},
      {"a", "abc", 3, true, true, -1, 3},
      {"a", "abc", 9, true, true, -1, 9},
  };
  for (const auto& row : rows) {
    TMemoryStream stream;
    Fill(stream, row.stream);
    stream.SetPosition(row.start);
    EXPECT_EQ(VYNQFindInStream(stream, row.text, row.matchCase, row.cross), row.expected)
        << row.text << " in " << row.stream;
    EXPECT_EQ(stream.Position(), row.finalPosition) << row.text << " in " << row.stream;
  }
}

// The fast search against the byte-at-a-time one: results and final
// positions, on memory streams (a view) and on a stream without one.
TEST(StrSuppTest, FindInStreamAgreesWithByteWiseSearch) {
  std::mt19937 random(20240611);
  const std::string alphabet = "aabAB  ,.-\x01\xa6\xe0";
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = testing::RandomText(random, alphabet, 24);
    std::string text = testing::RandomText(random, round % 7 == 0 ? "a\x01" : alphabet, 4);
    if (round % 5 == 0 && !bytes.empty()) {
      // A text that occurs, sometimes only in part.
      size_t at = random() % bytes.size();
      text = bytes.substr(at, 1 + random() % 4);
      if (round % 2 == 0) text.back() = 'A';
    }
    bool matchCase = random() % 2 == 0;
    bool cross = random() % 2 == 0;
    if (!matchCase && random() % 2 == 0) {
      for (char& c : text) c = static_cast<char>(reference::Upper(static_cast<uint8_t>(c)));
    }
    int64_t start = static_cast<int64_t>(random() % (bytes.size() + 2));

    TMemoryStream expected;
    Fill(expected, bytes);
    expected.SetPosition(start);
    int32_t want = reference::FindInStream(expected, text, matchCase, cross);

    TMemoryStream viewed;
    Fill(viewed, bytes);
    viewed.SetPosition(start);
    PlainStream plain(bytes);
    plain.SetPosition(start);
    std::string label = "text '" + text + "' in '" + bytes + "' from " + std::to_string(start) +
                        (matchCase ? " case" : " nocase") + (cross ? " cross" : " word");
    ASSERT_EQ(VYNQFindInStream(viewed, text, matchCase, cross), want) << label;
    ASSERT_EQ(viewed.Position(), expected.Position()) << label;
    ASSERT_EQ(VYNQFindInStream(plain, text, matchCase, cross), want) << label;
    ASSERT_EQ(plain.Position(), expected.Position()) << label;
  }
}

// Long texts: occurrences across the vector blocks and the window of a
// buffered stream, near the end, and long partial matches.
TEST(StrSuppTest, FindInStreamOnLongTexts) {
  std::mt19937 random(7);
  std::string bytes = testing::RandomText(random, "abcdefgh ijklmABC", 300000);
  bytes.resize(300000, 'a');
  for (int64_t at : {int64_t{31}, int64_t{32}, int64_t{65535}, int64_t{69630}, int64_t{69631},
                     int64_t{140000}, int64_t{299990}}) {
    std::string copy = bytes;
    copy.replace(static_cast<size_t>(at), 10, "QQQQQQQQQZ");
    for (const std::string& text : {std::string("QQQQQQQQQZ"), std::string("QQZ"),
                                    std::string("QQQQQQQQQQ"), std::string("Z")}) {
      for (bool matchCase : {true, false}) {
        for (int64_t start : {int64_t{0}, at, at + 1}) {
          TMemoryStream expected;
          Fill(expected, copy);
          expected.SetPosition(start);
          int32_t want = reference::FindInStream(expected, text, matchCase, true);
          PlainStream plain(copy);
          plain.SetPosition(start);
          TMemoryStream viewed;
          Fill(viewed, copy);
          viewed.SetPosition(start);
          ASSERT_EQ(VYNQFindInStream(plain, text, matchCase, true), want) << text << " " << at;
          ASSERT_EQ(plain.Position(), expected.Position());
          ASSERT_EQ(VYNQFindInStream(viewed, text, matchCase, true), want) << text << " " << at;
          ASSERT_EQ(viewed.Position(), expected.Position());
        }
      }
    }
  }
}

TEST(StrSuppTest, FindInStreamPumpsDuringLongScans) {
  int pumped = 0;
  Application().SetPump([&pumped] { ++pumped; });
  TMemoryStream stream;
  Fill(stream, std::string(1 << 20, 'a'));
  EXPECT_EQ(VYNQFindInStream(stream, "B", true, true), -1);
  EXPECT_GE(pumped, 16);
  pumped = 0;
  stream.SetPosition(0);
  EXPECT_EQ(VYNQFindInStream(stream, "A", false, true), 0);
  EXPECT_GE(pumped, 1);  // once per call, however short the scan
  Application().SetPump(nullptr);
}

// A stream larger than 32-bit positions: only its first 2^31 - 1 bytes
// are searched.
class HugeStream : public TStream {
 public:
  static constexpr int64_t kSize = int64_t{1} << 32;
  int64_t Read(void* buffer, int64_t count) override {
    int64_t n = std::clamp<int64_t>(kSize - position_, 0, count);
    auto* out = static_cast<char*>(buffer);
    for (int64_t i = 0; i < n; ++i) {
      int64_t at = position_ + i;
      out[i] = at >= 0x7FFFFFF0 && at < 0x7FFFFFF4 ? 'Z' : 'a';
    }
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    position_ = (origin == TSeekOrigin::soBeginning ? 0
                 : origin == TSeekOrigin::soCurrent ? position_
                                                    : kSize) +
                offset;
    return position_;
  }
  int64_t Size() override { return kSize; }

 private:
  int64_t position_ = 0;
};

TEST(StrSuppTest, FindInStreamStopsAtThe32BitLimit) {
  HugeStream stream;
  stream.SetPosition(0x7FFFFFE0);
  EXPECT_EQ(VYNQFindInStream(stream, "ZZZZ", true, true), 0x7FFFFFF0);
  stream.SetPosition(0x7FFFFFE0);
  EXPECT_EQ(VYNQFindInStream(stream, "ZZZZa", true, true), 0x7FFFFFF0);
  stream.SetPosition(0x7FFFFFF1);
  // "ZZZa..." would end past the limit.
  EXPECT_EQ(VYNQFindInStream(stream, "aaaaaaaaaaaaaaaa", true, true), -1);
  EXPECT_EQ(stream.Position(), 0x7FFFFFFF);
}

}  // namespace
}  // namespace vyn
