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
