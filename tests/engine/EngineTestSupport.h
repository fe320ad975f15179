// Helpers of the engine tests: code built from a compact list, compact
// dumps of stack values and details, random texts, one term run over a
// stream with or without a view.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <variant>

#include "engine/VYNBaseRefine.h"
#include "platform/Exceptions.h"
#include "platform/Streams.h"
#include "tests/support/PlainStream.h"
#include "tests/support/Reference.h"

namespace vyn::testing {

inline void Fill(TMemoryStream& stream, const std::string& bytes) {
  stream.Clear();
  if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.SetPosition(0);
}

// Code from cells written as [0,"A",0,"B",1]: numbers become byte-sized
// operation codes, strings term texts.
using CodeCell = std::variant<int, const char*>;
inline void BuildCode(TSegment& code, std::initializer_list<CodeCell> cells) {
  code.Clear();
  for (const CodeCell& cell : cells) {
    if (const int* op = std::get_if<int>(&cell)) {
      code.AddCode(Variant::FromByte(static_cast<uint8_t>(*op)));
    } else {
      code.AddCode(Variant(std::get<const char*>(cell)));
    }
  }
}

// "[4,0,10]" for an array, "Empty" otherwise.
inline std::string Dump(const Variant& value) {
  if (!value.IsArray()) return value.IsEmpty() ? "Empty" : "?";
  std::string text = "[";
  for (size_t i = 0; i < value.Array().size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(value.Array()[i]);
  }
  return text + "]";
}

// "HELLO:0 WORLD:6,W*=WORLD" style: term, then its hits (with found text).
inline std::string Dump(const TVYNRefineDetail& details) {
  std::string text;
  for (const TVYNRefineDetailItem& item : details) {
    if (!text.empty()) text += " ";
    text += item.Term + ":";
    for (size_t i = 0; i < item.Positions.size(); ++i) {
      if (i > 0) text += ",";
      text += std::to_string(item.Positions[i].Position);
      if (!item.Positions[i].FoundText.empty()) text += "=" + item.Positions[i].FoundText;
    }
  }
  return text;
}

// Random bytes from an alphabet.
inline std::string RandomText(std::mt19937& random, const std::string& alphabet, size_t maxLength) {
  std::uniform_int_distribution<size_t> length(0, maxLength);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::string text(length(random), ' ');
  for (char& c : text) c = alphabet[pick(random)];
  return text;
}

// Code from a random tree of terms and operators, sometimes with a stray
// cell; without NOT when asked.
inline void RandomCode(std::mt19937& random, TSegment& code, bool withNot = true) {
  static const char* const kTerms[] = {"A",  "B",  "AB", "BA", "A B", "a",   "A*",  "*B",  "?B", "A?",
                                       "*",  "",   "B.A", "AAB", "AB*", "?",   "\xC3\xA9", "K", "S*",
                                       "?\xC3\xA9", "\xCF\x83*", "\xC3"};
  std::uniform_int_distribution<int> pick(0, 99);
  std::uniform_int_distribution<size_t> term(0, std::size(kTerms) - 1);
  auto tree = [&](auto&& self, int depth) -> void {
    int roll = pick(random);
    if (depth > 4 || roll < 35) {
      code.AddCode(Variant::FromByte(0));
      code.AddCode(Variant(kTerms[term(random)]));
    } else if (roll < 45 && withNot) {
      self(self, depth + 1);
      code.AddCode(Variant::FromByte(4));
    } else {
      self(self, depth + 1);
      self(self, depth + 1);
      code.AddCode(Variant::FromByte(static_cast<uint8_t>(1 + pick(random) % 3)));
    }
  };
  code.Clear();
  tree(tree, 0);
  if (pick(random) < 15) {
    // Malformed code: an operator too many, an unknown code, a missing text.
    static const uint8_t kStray[] = {1, 2, 3, 9, 0, 4};
    code.AddCode(Variant::FromByte(kStray[static_cast<size_t>(pick(random)) % (std::size(kStray) - (withNot ? 0 : 1))]));
  }
}

// Subjects of ASCII and of UTF-8 pieces (é, É, σ, Σ, the Kelvin sign, ſ,
// an em dash, stray bytes).
inline std::string RandomSubject(std::mt19937& random, size_t maxPieces) {
  static const char* const kPieces[] = {"a", "A", "b", "B", " ", ".", "\n", "k", "s", "\xC3\xA9", "\xC3\x89",
                                        "\xCF\x83", "\xCE\xA3", "\xE2\x84\xAA", "\xC5\xBF", "\xE2\x80\x94",
                                        "\xC3", "\xA9", "\xE2\x82"};
  std::uniform_int_distribution<size_t> count(0, maxPieces);
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  for (size_t n = count(random); n > 0; --n) text += kPieces[pick(random)];
  return text;
}

// What the executer gives for the code of one term over text, read from a
// viewed memory stream or from a stream without a view: the answer, the
// term's hits and where the stream was left.
struct TermRun {
  bool matched = false;
  std::vector<reference::Hit> hits;
  int64_t finalPosition = 0;
};

inline TermRun RunTerm(const std::string& term, const std::string& text, bool viewed, bool matchCase,
                       bool wholeWords, TVYNQTextEncoding encoding = teCodePage) {
  TSegment code;
  code.AddCode(Variant::FromByte(rcWord));
  code.AddCode(Variant(term));
  TMemoryStream memory;
  Fill(memory, text);
  PlainStream plain(text);
  TStream& stream = viewed ? static_cast<TStream&>(memory) : plain;
  TVYNRefineExecuter executer;
  executer.MatchCase = matchCase;
  executer.WholeWordsOnly = wholeWords;
  executer.TextEncoding = encoding;
  TermRun run;
  run.matched = executer.ExecuteCodeByStream(code, stream);
  for (const auto& item : executer.Details.at(0).Positions) run.hits.push_back({item.Position, item.FoundText});
  run.finalPosition = stream.Position();
  return run;
}

}  // namespace vyn::testing
