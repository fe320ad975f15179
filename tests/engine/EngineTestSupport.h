// Helpers of the engine tests: code built from a compact list, compact
// dumps of stack values and details, random texts.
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

}  // namespace vyn::testing
