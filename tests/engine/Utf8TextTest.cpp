// UTF-8 characters: decoding, cut tails, word classes and keys.
#include "engine/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Reference.h"

namespace vyn {
namespace {

using utf8::Char;
using utf8::kStray;

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// Characters as "U+XXXX" or "~XX" for stray bytes, separated by blanks.
std::string Dump(const std::string& text) {
  std::string out;
  for (int64_t at = 0; at < static_cast<int64_t>(text.size());) {
    const utf8::Decoded decoded = utf8::Decode(Bytes(text) + at, static_cast<int64_t>(text.size()) - at);
    char piece[16];
    if (utf8::IsStray(decoded.c)) {
      std::snprintf(piece, sizeof piece, "~%02X", decoded.c - kStray);
    } else {
      std::snprintf(piece, sizeof piece, "U+%04X", decoded.c);
    }
    out += (out.empty() ? "" : " ") + std::string(piece);
    at += decoded.length;
  }
  return out;
}

TEST(Utf8TextTest, Decodes) {
  struct Case {
    std::string text;
    std::string chars;
  } cases[] = {
      {"a\x7F", "U+0061 U+007F"},
      // The edges of each row of well-formed sequences.
      {"\xC2\x80\xDF\xBF", "U+0080 U+07FF"},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", "U+0800 U+D7FF U+E000 U+FFFF"},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "U+10000 U+10FFFF"},
      {"\xF0\x9F\x98\x80", "U+1F600"},
      // Overlong forms, surrogates, beyond U+10FFFF, bytes no sequence has.
      {"\xC0\xAF\xC1\xBF", "~C0 ~AF ~C1 ~BF"},
      {"\xE0\x80\xAF", "~E0 ~80 ~AF"},
      {"\xED\xA0\x80", "~ED ~A0 ~80"},
      {"\xF0\x80\x80\x80", "~F0 ~80 ~80 ~80"},
      {"\xF4\x90\x80\x80", "~F4 ~90 ~80 ~80"},
      {"\xF5\xFF", "~F5 ~FF"},
      // Sequences cut short, by the end or by another byte.
      {"\xC3", "~C3"},
      {"\xE2\x82", "~E2 ~82"},
      {"\xE2\x82x\xE2\x82\xAC", "~E2 ~82 U+0078 U+20AC"},
      {"\x80\xBF", "~80 ~BF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(c.text), c.chars) << c.text;
    // The tests' own decoding agrees.
    std::string reference;
    for (const auto& ch : reference::utf8::Decode(c.text)) {
      char piece[16];
      std::snprintf(piece, sizeof piece, utf8::IsStray(ch.c) ? "~%02X" : "U+%04X",
                    utf8::IsStray(ch.c) ? ch.c - kStray : ch.c);
      reference += (reference.empty() ? "" : " ") + std::string(piece);
    }
    EXPECT_EQ(reference, c.chars) << c.text;
  }
}

TEST(Utf8TextTest, CutTailsAndBoundaries) {
  struct Case {
    std::string text;
    int cut;
  } cases[] = {
      {"", 0},         {"a", 0},          {"\xC3", 1},         {"a\xE2\x82", 2},
      {"\xE2\x82\xAC", 0}, {"\xF0\x9F\x98", 3}, {"\xF0", 1},   {"\xE0\x80", 0},
      {"\xED\xA0", 0}, {"\xF4\x90", 0},   {"\xC0", 0},         {"\x80", 0},
      {"\xC3\xA9\x80", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::CutTail(Bytes(c.text), static_cast<int64_t>(c.text.size())), c.cut) << Dump(c.text);
  }
  // "é" + stray 80: a character starts at 0, 2 and 3, not at 1.
  const std::string text = "\xC3\xA9\x80z";
  const uint8_t* at = Bytes(text);
  const bool starts[] = {true, false, true, true, true};
  for (int64_t i = 0; i <= 4; ++i) EXPECT_EQ(utf8::IsBoundary(at + i, i, 4 - i), starts[i]) << i;
  EXPECT_EQ(utf8::LengthBefore(at + 2, 2, 2), 2);
  EXPECT_EQ(utf8::LengthBefore(at + 3, 3, 1), 1);
}

TEST(Utf8TextTest, ClassesAndKeys) {
  struct Case {
    Char c;
    bool word;
    Char key;
  } cases[] = {
      // ASCII: letters, digits and '_' are word characters, as grep's and
      // ripgrep's -w have them (not the 8-bit table: '~' and DEL separate);
      // a..z to A..Z.
      {'a', true, 'A'},
      {'Z', true, 'Z'},
      {'7', true, '7'},
      {'_', true, '_'},
      {'~', false, '~'},
      {0x7F, false, 0x7F},
      {'-', false, '-'},
      {'`', false, '`'},
      // Letters of other scripts, by simple case folding.
      {0x00C9, true, 0x00E9},  // É
      {0x00E9, true, 0x00E9},  // é
      {0x212A, true, 'K'},     // Kelvin sign
      {0x017F, true, 'S'},     // long s
      {0x1E9E, true, 0x00DF},  // capital sharp s, whose full folding is ss
      {0x00DF, true, 0x00DF},
      {0x0130, true, 0x0130},  // İ folds fully only
      {0x03A3, true, 0x03C3},  // Σ
      {0x03C2, true, 0x03C3},  // final ς
      {0x023A, true, 0x2C65},  // Ⱥ, whose folding is longer
      {0xAB70, true, 0x13A0},  // Cherokee small letters fold to capitals
      {0x0416, true, 0x0436},  // Ж
      {0x65E5, true, 0x65E5},  // 日
      {0x0663, true, 0x0663},  // Arabic-Indic three
      {0x0301, true, 0x0301},  // combining acute
      {0x10400, true, 0x10428},  // Deseret
      {0x203F, true, 0x203F},  // undertie, a connector as '_' is
      // Separators beyond ASCII, and stray bytes: numbers that are no
      // decimal digits among them.
      {0x00B2, false, 0x00B2},  // superscript two
      {0x216B, false, 0x217B},  // Roman numeral twelve, which folds all the same
      {0x00BD, false, 0x00BD},  // one half
      {0x00A0, false, 0x00A0},  // no-break space
      {0x2014, false, 0x2014},  // em dash
      {0x1F600, false, 0x1F600},
      {kStray + 0xC3, false, kStray + 0xC3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8::IsWord(c.c), c.word) << std::hex << c.c;
    EXPECT_EQ(utf8::Key(c.c), c.key) << std::hex << c.c;
  }
  EXPECT_EQ(utf8::KeyClass('K'), (std::vector<Char>{'K', 'k', 0x212A}));
  EXPECT_EQ(utf8::KeyClass('S'), (std::vector<Char>{'S', 's', 0x017F}));
  EXPECT_EQ(utf8::KeyClass(0x03C3), (std::vector<Char>{0x03A3, 0x03C2, 0x03C3}));
  EXPECT_EQ(utf8::KeyClass(0x00DF), (std::vector<Char>{0x00DF, 0x1E9E}));
  EXPECT_EQ(utf8::KeyClass('1'), (std::vector<Char>{'1'}));
  EXPECT_TRUE(utf8::KeyClass('a').empty());
  EXPECT_TRUE(utf8::KeyClass(0x00C9).empty());
  EXPECT_EQ(utf8::KeyText("Caf\xC3\xA9 \xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91 \xE2\x84\xAA\xC5\xBF\xC3"),
            "CAF\xC3\xA9 \xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1 KS\xC3");
}

// Over every code point: keys are their own keys, a folded character is in
// its key's class, and (what the tables rely on) folding never leaves a
// plane, and outside ASCII only the long s and the Kelvin sign fold into it.
TEST(Utf8TextTest, KeysHoldOverTheWholeRange) {
  int folded = 0;
  for (Char c = 0; c < 0x110000; ++c) {
    const Char key = utf8::Key(c);
    ASSERT_EQ(utf8::Key(key), key) << std::hex << c;
    if (key == c || c < 0x80) continue;
    ++folded;
    ASSERT_EQ(key >> 16, c >> 16) << std::hex << c;
    ASSERT_EQ(key < 0x80, c == 0x017F || c == 0x212A) << std::hex << c;
    const std::vector<Char>& members = utf8::KeyClass(key);
    ASSERT_TRUE(std::find(members.begin(), members.end(), c) != members.end()) << std::hex << c;
  }
  EXPECT_GT(folded, 1000);
}

}  // namespace
}  // namespace vyn
